// A recording stand-in for the injected bridge global, for unit tests. Every call is recorded in
// order and stays pending until the test settles it, so any ordering of events and answers can be
// played out. Handlers are registered at once, like the real bridge: an event can arrive before
// its listen resolves.
import type { Bridge, Stop } from "./bridge";

export interface Call {
  kind: "invoke" | "op" | "listen" | "unlisten" | "emit";
  name: string;
  args?: unknown;
}

type Pending<T> = { name: string; resolve: (value: T) => void; reject: (reason: unknown) => void };
type Handler = (payload: unknown) => void;

export interface FakeShell {
  readonly calls: Call[];
  /** Hands an event to every handler listening to it, confirmed or not. */
  deliver(event: string, payload: unknown): void;
  /** Confirms the oldest pending listen of the event: it resolves with its stop function. */
  confirm(event: string): void;
  /** Refuses the oldest pending listen of the event; its handler hears nothing more. */
  refuse(event: string, sentence: string): void;
  /** Answers the oldest pending command or operation of that name. */
  answer(name: string, value: unknown): void;
  /** Rejects the oldest pending command or operation of that name with the sentence. */
  reject(name: string, sentence: string): void;
  /** How many calls of that name (command, operation or listened event) wait for the test. */
  pending(name: string): number;
  uninstall(): void;
}

const take = <P extends { name: string }>(queue: P[], name: string): P => {
  const at = queue.findIndex((p) => p.name === name);
  if (at < 0) throw new Error(`nothing of ${name} is pending`);
  return queue.splice(at, 1)[0];
};

/** Installs a recording `__VEMLO_SHELL__` on `on` (the global object unless told otherwise). */
export function fakeShell({ label = "panel", on = globalThis }: { label?: string; on?: object } = {}): FakeShell {
  const calls: Call[] = [];
  const handlers = new Map<string, Handler[]>();
  const calling: Pending<unknown>[] = [];
  const listening: Array<Pending<Stop> & { stop: Stop; drop: () => void }> = [];

  const call = (kind: "invoke" | "op", name: string, args?: object) => {
    calls.push({ kind, name, args });
    return new Promise<unknown>((resolve, reject) => calling.push({ name, resolve, reject }));
  };

  const bridge: Bridge = {
    label,
    invoke: (command, args) => call("invoke", command, args),
    op: (operation, args) => call("op", operation, args),
    listen(event, handler) {
      calls.push({ kind: "listen", name: event });
      handlers.set(event, [...(handlers.get(event) ?? []), handler]);
      const drop = () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
      let stopped = false;
      const stop = () => {
        if (stopped) return;
        stopped = true;
        drop();
        calls.push({ kind: "unlisten", name: event });
      };
      return new Promise<Stop>((resolve, reject) => listening.push({ name: event, resolve, reject, stop, drop }));
    },
    emit(event, payload) {
      calls.push({ kind: "emit", name: event, args: payload });
      return Promise.resolve();
    },
  };
  // Frozen and not writable, as the real one; configurable only so that a test can take it away.
  Object.defineProperty(on, "__VEMLO_SHELL__", { value: Object.freeze(bridge), configurable: true });

  return {
    calls,
    deliver(event, payload) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    confirm(event) {
      const listen = take(listening, event);
      listen.resolve(listen.stop);
    },
    refuse(event, sentence) {
      const listen = take(listening, event);
      listen.drop();
      listen.reject(sentence);
    },
    answer(name, value) {
      take(calling, name).resolve(value);
    },
    reject(name, sentence) {
      take(calling, name).reject(sentence);
    },
    pending(name) {
      return [...calling, ...listening].filter((p) => p.name === name).length;
    },
    uninstall() {
      delete (on as { __VEMLO_SHELL__?: Bridge }).__VEMLO_SHELL__;
    },
  };
}

/** Lets every queued promise callback run. */
export const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
