// A daemon stand-in for the store tests: answers by path, and event streams the test feeds by hand.
import type { StreamEvent } from "$lib/app/daemon/events";

export interface Feed {
  push(data: unknown): void;
  end(): void;
  fail(error?: Error): void;
}

export function fakeDaemon(answer: (path: string, body: unknown) => unknown) {
  const requests: Array<{ path: string; method: string; body: unknown }> = [];
  const opened: Array<{ path: string; feed: Feed }> = [];

  function open(path: string): AsyncGenerator<StreamEvent, void, undefined> {
    const queue: Array<{ event?: StreamEvent; end?: true; error?: Error }> = [];
    let wake: (() => void) | null = null;
    const put = (item: (typeof queue)[number]) => {
      queue.push(item);
      wake?.();
      wake = null;
    };
    opened.push({
      path,
      feed: {
        push: (data) => put({ event: { event: "message", data: typeof data === "string" ? data : JSON.stringify(data) } }),
        end: () => put({ end: true }),
        fail: (error = new Error("broken")) => put({ error }),
      },
    });
    return (async function* () {
      for (;;) {
        while (queue.length === 0) await new Promise<void>((resolve) => (wake = resolve));
        const item = queue.shift()!;
        if (item.error) throw item.error;
        if (item.end) return;
        yield item.event!;
      }
    })();
  }

  const client = {
    async request<T>(path: string, method = "GET", body?: unknown): Promise<T> {
      requests.push({ path, method, body });
      const found = answer(path, body);
      if (found instanceof Error) throw found;
      return found as T;
    },
    stream: (path: string) => open(path),
  };
  return { client: client as never, requests, opened };
}
