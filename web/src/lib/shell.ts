// The chat page's one door to the app: the host global `__VEMLO_DESKTOP__` (set before the page's
// scripts run), the "vemlo:open" event, and a few operations on the chat window itself. The page
// calls no program command; it talks to the daemon over HTTP on its own.

export type Stop = () => void;

export interface Titlebar {
  left: string[];
  lights: number;
  right: string[];
}

export interface Desktop {
  daemon: string;
  problem?: string;
  titlebar?: Titlebar;
}

export interface Bridge {
  readonly label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  op(operation: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Stop>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface Size {
  width: number;
  height: number;
}

// Where the daemon listens when no host says otherwise (a plain browser).
export const DEFAULT_DAEMON = "http://127.0.0.1:1729";
export const OUTSIDE = "not running inside Vemlo";

type Host = { __VEMLO_DESKTOP__?: Partial<Desktop>; __VEMLO_SHELL__?: Bridge };

/** What the app told the page; in a plain browser only the default daemon address. */
export function desktop(): Desktop {
  const host = (globalThis as Host).__VEMLO_DESKTOP__;
  const found: Desktop = {
    daemon: typeof host?.daemon === "string" && host.daemon !== "" ? host.daemon : DEFAULT_DAEMON,
  };
  if (typeof host?.problem === "string") found.problem = host.problem;
  if (host?.titlebar && typeof host.titlebar === "object") found.titlebar = host.titlebar;
  return found;
}

/**
 * Follows "vemlo:open": a `detail` that is a path ("/" first) is taken inside the page; anything
 * else is left alone, default included. Returns the function that stops following.
 */
export function followOpen(
  navigate: (path: string) => unknown,
  target: EventTarget = globalThis as unknown as EventTarget,
): Stop {
  const onOpen = (event: Event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== "string" || !detail.startsWith("/")) return;
    event.preventDefault();
    navigate(detail);
  };
  target.addEventListener("vemlo:open", onOpen);
  return () => target.removeEventListener("vemlo:open", onOpen);
}

function bridge(): Bridge | undefined {
  return (globalThis as Host).__VEMLO_SHELL__;
}

/** An operation on this page's own window; rejects with the shell's error sentence. */
export function op<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(OUTSIDE);
  return new Promise<unknown>((resolve) => resolve(shell.op(operation, args))) as Promise<T>;
}

/** Subscribes to an event for this window; resolves with the stop function once it holds. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Stop> {
  const shell = bridge();
  if (!shell) return Promise.resolve(() => {});
  return new Promise<Stop>((resolve) =>
    resolve(shell.listen(event, (payload) => handler(payload as T))),
  );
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

/** Follows the chat window's size (the page re-reads maximised and full screen on each). */
export function onResized(handler: (size: Size) => void): Promise<Stop> {
  return listen<Size>("window://resized", handler);
}
