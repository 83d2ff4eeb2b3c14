import { describe, expect, test } from "vitest";
import { DaemonClient, requestInit, sessionChatsPath } from "./client";
import { ApiError } from "./error";
import { body, fakeFetch, json, ok } from "$lib/testing/fake-fetch";

const HOST = { daemon: "http://127.0.0.1:1729" };

function client(answer: Parameters<typeof fakeFetch>[0], host: object | null = HOST, maxBody?: number) {
  const fake = fakeFetch(answer);
  return { daemon: new DaemonClient({ fetch: fake.fetch, host: () => host ?? undefined, maxBody }), calls: fake.calls };
}

async function failure(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    () => expect.unreachable("should have failed"),
    (error: unknown) => error,
  );
}

async function collect<T>(events: AsyncIterable<T>): Promise<T[]> {
  const all: T[] = [];
  for await (const event of events) all.push(event);
  return all;
}

describe("request building", () => {
  test("POST always carries a JSON object; other methods carry neither header nor body", () => {
    expect(requestInit("POST")).toEqual({ method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
    expect(requestInit("POST", null).body).toBe("{}");
    expect(requestInit("POST", { nickname: "Ann" }).body).toBe('{"nickname":"Ann"}');
    expect(requestInit("GET", { ignored: true })).toEqual({ method: "GET" });
  });

  test("addresses: the host's daemon, else relative to the page; the path itself untouched", async () => {
    const cases: Array<[object | null, string, string]> = [
      [HOST, "account/status", "http://127.0.0.1:1729/v1/kestrun/account/status"],
      [{ daemon: "http://127.0.0.1:4000" }, "session/list", "http://127.0.0.1:4000/v1/kestrun/session/list"],
      [null, "server/ping", "/v1/kestrun/server/ping"],
    ];
    for (const [host, path, url] of cases) {
      const { daemon, calls } = client(() => ok(1), host);
      await daemon.request(path);
      expect(calls[0].url).toBe(url);
    }
  });

  test("a chat id in a path is encoded, so it can never reach another path", () => {
    const cases: Array<[string, string]> = [
      ["abc-123", "session/abc-123/chats"],
      ["../../server/stop", "session/..%2F..%2Fserver%2Fstop/chats"],
      ["a b?c#d%é", "session/a%20b%3Fc%23d%25%C3%A9/chats"],
    ];
    for (const [id, path] of cases) expect(sessionChatsPath(id)).toBe(path);
  });

  test("request sends method and body and answers the data member", async () => {
    const { daemon, calls } = client((path) => (path === "account/create" ? ok({ id: "did:x", nickname: "Ann" }) : json({})));
    expect(await daemon.request("account/create", "POST", { nickname: " Ann " })).toEqual({ id: "did:x", nickname: "Ann" });
    expect(calls[0]).toMatchObject({ method: "POST", headers: { "content-type": "application/json" }, body: { nickname: " Ann " } });
    expect(calls[0].signal).toBeUndefined();
    expect(await daemon.request("agent/state")).toBeUndefined();
  });
});

describe("error mapping", () => {
  const cases: Array<[string, () => Response | Error, number, string]> = [
    ["no answer", () => new TypeError("fetch failed"), 0, "Can't reach Vemlo"],
    ["a reason", () => json({ reason: "no account" }, 404, "Not Found"), 404, "no account"],
    ["an HTML body", () => new Response("<h1>oops</h1>", { status: 500, statusText: "Internal Server Error" }), 500, "Internal Server Error"],
    ["an empty reason is a reason", () => json({ reason: "" }, 409, "Conflict"), 409, ""],
    ["a null reason", () => json({ reason: null }, 503, "Service Unavailable"), 503, "Service Unavailable"],
    ["a JSON body that is not an object", () => json("nope", 400, "Bad Request"), 400, "Bad Request"],
  ];
  test.each(cases)("%s", async (_name, answer, status, reason) => {
    const { daemon } = client(answer);
    const error = await failure(daemon.request("account/status"));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ status, reason, message: reason });
    const streamed = await failure(collect(daemon.stream("agent/prompt", { method: "POST" })));
    expect(streamed).toMatchObject({ status, reason });
  });

  test("a 2xx answer that is not JSON fails with the JSON reader's own error", async () => {
    const { daemon } = client(() => new Response("<html>", { status: 200 }));
    const error = await failure(daemon.request("session/list"));
    expect(error).toBeInstanceOf(SyntaxError);
  });

  test("an answer over the size cap is refused; one under it is read", async () => {
    const { daemon } = client(() => ok("x".repeat(100)), HOST, 64);
    expect(await failure(daemon.request("session/list"))).toMatchObject({ message: "The answer from Vemlo is too large" });
    const roomy = client(() => ok("x".repeat(100)), HOST, 200).daemon;
    expect(await roomy.request("session/list")).toBe("x".repeat(100));
  });

  test("a body that breaks while read is unreachable", async () => {
    const { daemon } = client(() => new Response(body(['{"data":'], "break").stream));
    expect(await failure(daemon.request("session/list"))).toMatchObject({ status: 0, reason: "Can't reach Vemlo" });
  });
});

describe("stream", () => {
  test("yields events as their blocks complete and passes the signal on", async () => {
    const sent = body(["event: a\r\ndata: 1\r", "\n\r\ndata: 2\n", "\ndata: 3"]);
    const { daemon, calls } = client(() => new Response(sent.stream));
    const signal = new AbortController().signal;
    const events = await collect(daemon.stream("agent/prompt", { method: "POST", body: { message: "hi" }, signal }));
    expect(events).toEqual([{ event: "a", data: "1" }, { event: "message", data: "2" }]);
    expect(calls[0]).toMatchObject({ method: "POST", body: { message: "hi" }, signal });
  });

  test("streamChunks: the events of one arrival come as one list, an arrival without a whole block as none", async () => {
    const sent = body(["data: 1\n\ndata: 2\n\ndata: 3", "\n\n", "data: 4\n", "\ndata: 5\n\n"]);
    const { daemon } = client(() => new Response(sent.stream));
    const lists = await collect(daemon.streamChunks("agent/prompt"));
    expect(lists.map((events) => events.map((event) => event.data))).toEqual([["1", "2"], ["3"], ["4", "5"]]);
  });

  test("a caller leaving its loop early cancels the body", async () => {
    const sent = body(["data: 1\n\ndata: 2\n\n"], "open");
    const { daemon } = client(() => new Response(sent.stream));
    for await (const event of daemon.stream("agent/prompt")) {
      expect(event.data).toBe("1");
      break;
    }
    expect(sent.state.cancelled).toBe(true);
  });

  test("a stream broken mid-way fails with unreachable after the events before the break", async () => {
    const { daemon } = client(() => new Response(body(["data: 1\n\ndata: 2"], "break").stream));
    const seen: string[] = [];
    const error = await failure(
      (async () => {
        for await (const event of daemon.stream("agent/prompt")) seen.push(event.data);
      })(),
    );
    expect(seen).toEqual(["1"]);
    expect(error).toMatchObject({ status: 0, reason: "Can't reach Vemlo" });
  });

  test("aborting before the daemon answers ends quietly", async () => {
    const { daemon } = client(
      () => (call) =>
        new Promise<Response>((_resolve, reject) =>
          call.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
        ),
    );
    const controller = new AbortController();
    const done = collect(daemon.stream("atproto/login", { method: "POST", signal: controller.signal }));
    await Promise.resolve();
    controller.abort();
    expect(await done).toEqual([]);
  });

  test("aborting while the daemon sends ends quietly, even when the fetch ignores the signal", async () => {
    const sent = body(["data: 1\n\n"], "open");
    const { daemon } = client(() => new Response(sent.stream));
    const controller = new AbortController();
    const seen: string[] = [];
    for await (const event of daemon.stream("agent/prompt", { signal: controller.signal })) {
      seen.push(event.data);
      setTimeout(() => controller.abort(), 5);
    }
    expect(seen).toEqual(["1"]);
    expect(sent.state.cancelled).toBe(true);
  });

  test("an error while cancelling the body is ignored", async () => {
    const stream = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode("data: 1\n\n"));
        controller.close();
      },
      cancel() {
        throw new Error("cannot cancel");
      },
    });
    const { daemon } = client(() => new Response(stream));
    expect(await collect(daemon.stream("agent/prompt"))).toEqual([{ event: "message", data: "1" }]);
  });
});
