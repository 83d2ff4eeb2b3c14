// The pages' door to the native side. The app injects `__VEMLO_SHELL__` (inject.js) before the
// page's own scripts run; in a plain browser it is missing, so calls reject and listens do nothing.

export type Stop = () => void;

/** The injected global, as inject.js defines it. */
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

// A bridge that throws instead of rejecting still reaches the caller as a rejection.
function attempt<T>(run: (shell: Bridge) => Promise<unknown>): Promise<T> {
  const shell = bridge();
  if (!shell) return Promise.reject(OUTSIDE);
  return new Promise<unknown>((resolve) => resolve(run(shell))) as Promise<T>;
}

/** Calls a program command; rejects with the command's error sentence. */
export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return attempt((shell) => shell.invoke(command, args));
}

/** An operation of the shell on this page's own window; rejects with the shell's sentence. */
export function op<T = unknown>(operation: string, args?: Record<string, unknown>): Promise<T> {
  return attempt((shell) => shell.op(operation, args));
}

/** Subscribes to an event; resolves with the stop function once the subscription holds. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Stop> {
  if (!bridge()) return Promise.resolve(() => {});
  return attempt((shell) => shell.listen(event, (payload) => handler(payload as T)));
}

export { subscribe, type Subscribed } from "./subscribe";
