// A fetch for tests: answers by path, records every call.
export interface Call {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
  signal?: AbortSignal;
}

export type Answer = Response | Error | ((call: Call) => Response | Promise<Response>);

export const json = (value: unknown, status = 200, statusText = "OK") =>
  new Response(JSON.stringify(value), { status, statusText, headers: { "content-type": "application/json" } });

export const ok = (data: unknown) => json({ data });

/** A body that sends the given pieces, then ends, breaks, or stays open. */
export function body(pieces: Array<string | Uint8Array>, end: "close" | "break" | "open" = "close") {
  const state = { cancelled: false };
  const queue = pieces.map((piece) => (typeof piece === "string" ? new TextEncoder().encode(piece) : piece));
  // One piece per read, so a break comes after the pieces before it were read.
  const stream = new ReadableStream<Uint8Array>({
    pull(controller) {
      const next = queue.shift();
      if (next) controller.enqueue(next);
      else if (end === "close") controller.close();
      else if (end === "break") controller.error(new TypeError("network error"));
      else return new Promise(() => {});
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { stream, state };
}

export function fakeFetch(answer: (path: string, call: Call) => Answer | undefined) {
  const calls: Call[] = [];
  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    const call: Call = {
      url,
      method: init.method ?? "GET",
      headers: { ...(init.headers as Record<string, string> | undefined) },
      body: init.body === undefined ? undefined : JSON.parse(String(init.body)),
      signal: init.signal ?? undefined,
    };
    calls.push(call);
    const path = url.replace(/^.*\/v1\/kestrun\//, "");
    const found = answer(path, call) ?? new TypeError("fetch failed");
    if (found instanceof Error) throw found;
    return typeof found === "function" ? found(call) : found;
  };
  return { fetch: fetch as typeof globalThis.fetch, calls };
}
