import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AppState, isSignInAddress, NOT_RUNNING, NOT_STARTED, SIGN_IN_FAILED, SIGN_IN_NO_ADDRESS, SIGN_IN_STOPPED } from "./app-state.svelte";
import { DaemonClient } from "./daemon/client";
import { body, fakeFetch, json, ok, type Answer } from "$lib/testing/fake-fetch";

const HOST = { daemon: "http://127.0.0.1:1729" };
const ACCOUNT = { id: "did:key:z6Mk", nickname: "Ann" };
const MODEL = { id: "qwen", state: "loaded" };
const down = () => new TypeError("fetch failed");

type Routes = Record<string, (call: number) => Answer>;

function setup(routes: Routes, host: object | null = HOST) {
  const counts: Record<string, number> = {};
  const fake = fakeFetch((path) => {
    counts[path] = (counts[path] ?? 0) + 1;
    return routes[path]?.(counts[path]);
  });
  const browser = { assign: vi.fn(), open: vi.fn() };
  const client = new DaemonClient({ fetch: fake.fetch, host: () => host ?? undefined });
  const app = new AppState(client, browser);
  const paths = () => fake.calls.map((call) => `${call.method} ${call.url.replace(/^.*\/v1\/kestrun\//, "")}`);
  return { app, calls: fake.calls, counts, browser, paths };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("boot", () => {
  test("a problem from the host fails at once, asking nothing", async () => {
    const { app, calls } = setup({}, { ...HOST, problem: "vemlo not found in PATH" });
    await app.boot();
    expect(app).toMatchObject({ phase: "failed", reason: "vemlo not found in PATH" });
    expect(calls).toEqual([]);
  });

  test("an absent daemon: connecting from the first try, failed after the 30th", async () => {
    const { app, counts } = setup({ "account/status": down });
    const booted = app.boot();
    await vi.advanceTimersByTimeAsync(0);
    expect(app.phase).toBe("connecting");
    await vi.advanceTimersByTimeAsync(28_999);
    expect(app.phase).toBe("connecting");
    await vi.advanceTimersByTimeAsync(1);
    await booted;
    expect(app).toMatchObject({ phase: "failed", reason: NOT_RUNNING });
    expect(counts["account/status"]).toBe(30);
  });

  test("a daemon that appears at the 10th try: boot goes on to ready", async () => {
    const { app, counts, paths } = setup({
      "account/status": (n) => (n < 10 ? down() : ok(ACCOUNT)),
      "atproto/status": () => json({ reason: "not signed in" }, 404),
      "server/ping": () => ok({ model: MODEL }),
    });
    const booted = app.boot();
    await vi.advanceTimersByTimeAsync(9_000);
    await booted;
    expect(counts["account/status"]).toBe(10);
    expect(app).toMatchObject({ phase: "ready", account: ACCOUNT, server: "on", model: MODEL, offline: false, atproto: null });
    expect(paths().slice(-2).sort()).toEqual(["GET atproto/status", "GET server/ping"]);
  });

  test("outside the shell an absent daemon is not retried", async () => {
    const { app, counts } = setup({ "account/status": down }, null);
    await app.boot();
    expect(app).toMatchObject({ phase: "failed", reason: "Can't reach Vemlo" });
    expect(counts["account/status"]).toBe(1);
  });

  test.each([
    [404, "welcome", ""],
    [500, "failed", "database locked"],
  ])("account status %i gives %s", async (status, phase, reason) => {
    const { app, counts } = setup({ "account/status": () => json({ reason: "database locked" }, status) });
    await app.boot();
    expect(app).toMatchObject({ phase, reason });
    expect(counts["account/status"]).toBe(1);
  });

  test("a server that is off is started: a 503 start still waits for the pings", async () => {
    const { app, counts } = setup({
      "account/status": () => ok(ACCOUNT),
      "atproto/status": () => ok({ handle: "ann.example", did: "did:plc:ann" }),
      "server/ping": (n) => (n < 5 ? json({ reason: "not running" }, 503) : ok({ model: MODEL })),
      "server/start": () => json({ reason: "starting" }, 503),
    });
    const booted = app.boot();
    await vi.advanceTimersByTimeAsync(0);
    expect(app).toMatchObject({ phase: "starting", server: "starting", offline: false });
    await vi.advanceTimersByTimeAsync(2_000);
    // Failed pings never end a start in progress.
    expect(app.server).toBe("starting");
    await vi.advanceTimersByTimeAsync(2_000);
    await booted;
    expect(app).toMatchObject({ phase: "ready", server: "on", model: MODEL, atproto: { handle: "ann.example" } });
    expect(counts["server/start"]).toBe(1);
    expect(counts["server/ping"]).toBe(5);
  });

  test("a start refused with 500 sets the server off and fails at once", async () => {
    const { app, counts } = setup({
      "account/status": () => ok(ACCOUNT),
      "server/ping": () => json({}, 503, "Service Unavailable"),
      "server/start": () => json({ reason: "no model chosen" }, 500),
    });
    await app.boot();
    expect(app).toMatchObject({ phase: "failed", reason: "no model chosen", server: "off" });
    expect(counts["server/ping"]).toBe(1);
  });

  test("a server that never answers: 60 pings 1 s apart, then off and the log hint", async () => {
    const { app, counts } = setup({
      "account/status": () => ok(ACCOUNT),
      "server/ping": () => json({}, 503),
      "server/start": () => ok(null),
    });
    const booted = app.boot();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(app.phase).toBe("starting");
    await vi.advanceTimersByTimeAsync(1);
    await booted;
    expect(app).toMatchObject({ phase: "failed", reason: NOT_STARTED, server: "off" });
    expect(counts["server/ping"]).toBe(61);
  });
});

describe("ping", () => {
  test.each([
    ["an answer", () => ok({ model: MODEL }), true, "on", false],
    ["an error status: online", () => json({}, 503), false, "off", false],
    ["no daemon: offline", down, false, "off", true],
  ] as const)("%s", async (_name, answer, up, server, offline) => {
    const { app } = setup({ "server/ping": answer });
    expect(await app.ping()).toBe(up);
    expect(app).toMatchObject({ server, offline, model: up ? MODEL : null });
  });
});

describe("account and server operations", () => {
  test("createAccount sends the nickname as given; 409 reads the existing account", async () => {
    const { app, calls } = setup({
      "account/create": () => json({ reason: "exists" }, 409),
      "account/status": () => ok(ACCOUNT),
    });
    await app.createAccount(" Ann ");
    expect(calls[0]).toMatchObject({ method: "POST", body: { nickname: " Ann " } });
    expect(app.account).toEqual(ACCOUNT);
    expect(app.phase).toBe("loading");
  });

  test("createAccount passes other failures on", async () => {
    const { app } = setup({ "account/create": () => json({ reason: "bad nickname" }, 400) });
    await expect(app.createAccount("")).rejects.toMatchObject({ status: 400, reason: "bad nickname" });
    expect(app.account).toBeNull();
  });

  test("stopServer and signOut change state only on success", async () => {
    const { app, calls } = setup({ "server/stop": (n) => (n === 1 ? json({ reason: "busy" }, 500) : ok(null)), "atproto/logout": down });
    app.server = "on";
    app.model = MODEL;
    app.atproto = { handle: "ann.example", did: "did:plc:ann" };
    await expect(app.stopServer()).rejects.toMatchObject({ reason: "busy" });
    expect(app).toMatchObject({ server: "on", model: MODEL });
    await app.stopServer();
    expect(app).toMatchObject({ server: "off", model: null });
    await expect(app.signOut()).rejects.toMatchObject({ status: 0 });
    expect(app.atproto).not.toBeNull();
    expect(calls.map((c) => [c.method, c.body])).toEqual([["POST", {}], ["POST", {}], ["POST", {}]]);
  });

  test("loadAtproto: any failure reads as not signed in", async () => {
    const { app } = setup({ "atproto/status": () => json({}, 500) });
    app.atproto = { handle: "old", did: "did:plc:old" };
    await app.loadAtproto();
    expect(app.atproto).toBeNull();
  });
});

describe("signIn", () => {
  const sse = (...events: Array<[string, unknown]>) =>
    events.map(([name, data]) => `event: ${name}\ndata: ${typeof data === "string" ? data : JSON.stringify(data)}\n\n`);
  const login = (pieces: string[], end: "close" | "open" = "close") => () => new Response(body(pieces, end).stream);
  const ID = { handle: "ann.example", did: "did:plc:ann" };

  test("sends the handle trimmed with one @ dropped, opens the address, ends signed in", async () => {
    const { app, calls, browser } = setup({
      "atproto/login": login(sse(["progress", { step: 1 }], ["authorize", { url: "https://pds.example/oauth?x=1" }], ["signed_in", ID], ["late", {}])),
    });
    const seen: boolean[] = [];
    browser.assign.mockImplementation(() => seen.push(app.authorizing));
    await app.signIn("  @@Ann.Example ", null, new AbortController().signal);
    expect(calls[0]).toMatchObject({ method: "POST", body: { user_handle: "@Ann.Example" } });
    expect(browser.assign).toHaveBeenCalledWith("https://pds.example/oauth?x=1");
    expect(seen).toEqual([true]);
    expect(app).toMatchObject({ atproto: ID, authorizing: false });
  });

  test("the address goes into a popup when there is one, else a new window outside the shell", async () => {
    const routes = { "atproto/login": login(sse(["authorize", { url: "https://pds.example/a" }], ["signed_in", ID])) };
    const popup = { location: { href: "about:blank" } } as unknown as Window;
    const inShell = setup(routes);
    await inShell.app.signIn("ann", popup, new AbortController().signal);
    expect(popup.location.href).toBe("https://pds.example/a");
    expect(inShell.browser.assign).not.toHaveBeenCalled();
    const outside = setup(routes, null);
    await outside.app.signIn("ann", null, new AbortController().signal);
    expect(outside.browser.open).toHaveBeenCalledWith("https://pds.example/a");
  });

  const failures: Array<[string, string[], string]> = [
    ["a stream that ends after authorize", sse(["authorize", { url: "https://pds.example/a" }]), SIGN_IN_STOPPED],
    ["an error with its reason", sse(["error", { reason: "Handle not found" }]), "Handle not found"],
    ["an error without a reason", sse(["error", {}]), SIGN_IN_FAILED],
    ["an error whose data is null", sse(["error", null]), SIGN_IN_FAILED],
    ["an authorize without a URL", sse(["authorize", {}]), SIGN_IN_NO_ADDRESS],
    ["an authorize to a script address", sse(["authorize", { url: "javascript:alert(1)" }]), SIGN_IN_NO_ADDRESS],
    ["an authorize to a plain http address", sse(["authorize", { url: "http://pds.example/oauth" }]), SIGN_IN_NO_ADDRESS],
  ];
  test.each(failures)("%s fails with a clear message", async (_name, pieces, message) => {
    const { app, browser } = setup({ "atproto/login": login(pieces) });
    await expect(app.signIn("ann", null, new AbortController().signal)).rejects.toThrow(message);
    expect(app).toMatchObject({ authorizing: false, atproto: null });
    expect(browser.assign).not.toHaveBeenCalledWith(expect.stringMatching(/^javascript:/));
  });

  test("data that is not JSON fails with the JSON reader's error", async () => {
    const { app } = setup({ "atproto/login": login(["event: progress\ndata: {oops\n\n"]) });
    await expect(app.signIn("ann", null, new AbortController().signal)).rejects.toBeInstanceOf(SyntaxError);
  });

  test("a stop by the caller ends quietly, authorizing back to false", async () => {
    const { app } = setup({ "atproto/login": login(sse(["authorize", { url: "https://pds.example/a" }]), "open") });
    const controller = new AbortController();
    const signingIn = app.signIn("ann", null, controller.signal);
    await vi.advanceTimersByTimeAsync(0);
    expect(app.authorizing).toBe(true);
    controller.abort();
    await expect(signingIn).resolves.toBeUndefined();
    expect(app).toMatchObject({ authorizing: false, atproto: null });
  });
});

describe("isSignInAddress", () => {
  const cases: Array<[unknown, boolean]> = [
    ["https://bsky.social/oauth/authorize?x=1", true],
    ["HTTPS://PDS.EXAMPLE/a", true],
    ["http://127.0.0.1:2583/oauth", true],
    ["http://localhost:2583/oauth", true],
    ["http://[::1]/oauth", true],
    ["http://pds.example/oauth", false],
    ["http://127.0.0.1.evil.example/oauth", false],
    ["http://localhost.evil.example/", false],
    ["javascript:alert(1)", false],
    ["data:text/html,hi", false],
    ["ftp://pds.example/", false],
    ["//pds.example/a", false],
    ["not an address", false],
    ["", false],
    [null, false],
    [42, false],
  ];
  test.each(cases)("%s → %s", (url, expected) => {
    expect(isSignInAddress(url)).toBe(expected);
  });
});
