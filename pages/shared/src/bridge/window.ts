// Operations on the page's own window and its notifications. The shell, never the page, fills in
// which window is meant; the permission table decides which page may call which.
import { listen, op, type Stop } from "./bridge";

export interface Size {
  width: number;
  height: number;
}

const done = () => undefined;

export const isMaximized = () => op("window:is_maximized").then((v) => v === true);
export const isFullscreen = () => op("window:is_fullscreen").then((v) => v === true);
export const toggleMaximize = () => op("window:toggle_maximize").then(done);
export const startDragging = () => op("window:start_dragging").then(done);
export const startResizeDragging = (direction: string) =>
  op("window:start_resize_dragging", { direction }).then(done);
export const closeWindow = () => op("window:close").then(done);
export const minimizeWindow = () => op("window:minimize").then(done);

/** Follows the window gaining and losing the keyboard focus. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<Stop> {
  return listen<{ focused?: unknown } | null>("window://focus", (payload) =>
    handler(payload?.focused === true),
  );
}

/** Follows the window's size. */
export function onResized(handler: (size: Size) => void): Promise<Stop> {
  return listen<Size>("window://resized", handler);
}
