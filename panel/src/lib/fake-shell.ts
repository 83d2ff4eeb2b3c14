// A recording stand-in for the bridge global, for unit tests. Listens and commands stay pending
// until the test settles them, so every ordering of events and answers can be played out.
import type { Bridge, Stop } from "./shell";

type Deferred<T> = { resolve: (value: T) => void; reject: (reason: unknown) => void };

export interface Call {
  kind: "invoke" | "op" | "listen" | "emit" | "stop";
  name: string;
  args?: unknown;
}

export function fakeShell() {
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const listens: Array<{ event: string; settle: Deferred<Stop>; stop: Stop }> = [];
  const commands: Array<{ name: string } & Deferred<unknown>> = [];

  const bridge: Bridge = {
    label: "panel",
    invoke(command, args) {
      calls.push({ kind: "invoke", name: command, args });
      return new Promise((resolve, reject) => commands.push({ name: command, resolve, reject }));
    },
    op(operation, args) {
      calls.push({ kind: "op", name: operation, args });
      return Promise.resolve(null);
    },
    listen(event, handler) {
      calls.push({ kind: "listen", name: event });
      // Registered at once, like the real bridge: events can arrive before the listen resolves.
      const set = handlers.get(event) ?? new Set();
      set.add(handler);
      handlers.set(event, set);
      const stop = () => {
        calls.push({ kind: "stop", name: event });
        set.delete(handler);
      };
      return new Promise<Stop>((resolve, reject) => listens.push({ event, settle: { resolve, reject }, stop }));
    },
    emit(event, payload) {
      calls.push({ kind: "emit", name: event, args: payload });
      return Promise.resolve();
    },
  };

  return {
    bridge,
    calls,
    install() {
      (globalThis as { __VEMLO_SHELL__?: Bridge }).__VEMLO_SHELL__ = Object.freeze(bridge);
    },
    emit(event: string, payload: unknown) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    /** Confirms (or refuses) the oldest pending listen of the event. */
    confirm(event: string, refuse?: string) {
      const at = listens.findIndex((l) => l.event === event);
      if (at < 0) throw new Error(`no pending listen of ${event}`);
      const [listen] = listens.splice(at, 1);
      if (refuse === undefined) listen.settle.resolve(listen.stop);
      else {
        handlers.get(event)?.clear();
        listen.settle.reject(refuse);
      }
    },
    /** Answers (or refuses) the oldest pending call of the command. */
    answer(command: string, value: unknown, refuse = false) {
      const at = commands.findIndex((c) => c.name === command);
      if (at < 0) throw new Error(`no pending ${command}`);
      const [call] = commands.splice(at, 1);
      if (refuse) call.reject(value);
      else call.resolve(value);
    },
    pending(command: string) {
      return commands.filter((c) => c.name === command).length;
    },
  };
}

export function uninstall() {
  delete (globalThis as { __VEMLO_SHELL__?: Bridge }).__VEMLO_SHELL__;
}

/** Lets every queued promise callback run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
