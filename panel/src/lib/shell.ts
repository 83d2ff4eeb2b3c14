// The panel's one door to the native side. The app injects `__VEMLO_SHELL__` before the page's
// own scripts run; in a plain browser it is missing, so calls reject and listens do nothing.

export type Stop = () => void;

export interface Bridge {
  readonly label: string;
  invoke(command: string, args?: object): Promise<unknown>;
  op(operation: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Stop>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export const OUTSIDE = "not running inside Vemlo";

// Read at each call, never cached: the global is the native side's, not ours.
function bridge(): Bridge | undefined {
  return (globalThis as { __VEMLO_SHELL__?: Bridge }).__VEMLO_SHELL__;
}

/** Calls a program command; rejects with the command's error sentence. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(OUTSIDE);
  // A bridge that throws instead of rejecting still reaches the caller as a rejection.
  return new Promise<unknown>((resolve) => resolve(shell.invoke(command, args))) as Promise<T>;
}

/** Subscribes to an event; resolves with the stop function once the subscription holds. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Stop> {
  const shell = bridge();
  if (!shell) return Promise.resolve(() => {});
  return new Promise<Stop>((resolve) =>
    resolve(shell.listen(event, (payload) => handler(payload as T))),
  );
}

/** Follows the panel window gaining and losing the keyboard focus. */
export function onFocusChanged(handler: (focused: boolean) => void): Promise<Stop> {
  return listen<{ focused?: unknown } | null>("window://focus", (payload) =>
    handler(payload?.focused === true),
  );
}
