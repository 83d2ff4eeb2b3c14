// The chat page's one door to the app: the host global `__VEMLO_DESKTOP__` (set before the page's
// scripts run), the "vemlo:open" event, and a few operations on the chat window itself through the
// shared bridge. The page calls no program command; it talks to the daemon over HTTP on its own.
import type { Stop } from "@vemlo/shared/bridge";

export { OUTSIDE, listen, op, type Stop } from "@vemlo/shared/bridge";
export {
  closeWindow,
  isFullscreen,
  isMaximized,
  minimizeWindow,
  onResized,
  startDragging,
  startResizeDragging,
  toggleMaximize,
  type Size,
} from "@vemlo/shared/window";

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

// Where the daemon listens when no host says otherwise (a plain browser).
export const DEFAULT_DAEMON = "http://127.0.0.1:1729";

type Host = { __VEMLO_DESKTOP__?: Partial<Desktop> };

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
