import { afterEach, describe, expect, test, vi } from "vitest";
import type { Model } from "$lib/app/app-state.svelte";
import { DaemonClient } from "$lib/app/daemon/client";
import { body, fakeFetch, json, ok, type Answer, type Call } from "$lib/testing/fake-fetch";
import type { ToastAction } from "$lib/app/toasts.svelte";
import { ChatSession, ChatStore, LOST_CONNECTION, NO_CHAT_ID, PING_MS, type ChatDeps } from "./chat.svelte";
import { SessionList } from "./sessions.svelte";
import type { AgentEvent, LiveReply, ReplyTurn } from "./turns";

type Route = (call: Call, count: number) => Answer | undefined;

const down = () => new TypeError("fetch failed");
const WAIT = { timeout: 2_000, interval: 2 };

// A reply of one text message, as the agent streams it.
function textReply(...deltas: string[]): AgentEvent[] {
  const text = deltas.join("");
  return [
    { type: "message_start", message: { role: "assistant", content: [] } },
    { type: "message_update", assistantMessageEvent: { type: "text_start", contentIndex: 0 } },
    ...deltas.map((delta): AgentEvent => ({ type: "message_update", assistantMessageEvent: { type: "text_delta", contentIndex: 0, delta } })),
    { type: "message_end", message: { role: "assistant", content: [{ type: "text", text }], stopReason: "stop" } },
  ];
}

const block = (event: AgentEvent | string, name?: string) =>
  `${name ? `event: ${name}\n` : ""}data: ${typeof event === "string" ? event : JSON.stringify(event)}\n\n`;

const stream = (events: Array<AgentEvent | string>, end: "close" | "break" | "open" = "close") =>
  new Response(body(events.map((event) => block(event)), end).stream);

/** A prompt answer the test feeds event by event. */
function feed() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const readable = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  return {
    answer: () => new Response(readable),
    send: (event: AgentEvent) => controller.enqueue(new TextEncoder().encode(block(event))),
    close: () => controller.close(),
  };
}

/** A daemon answer held back until the test lets it go. */
function held(answer: () => Answer) {
  let release!: () => void;
  const gate = new Promise<void>((resolve) => (release = resolve));
  const respond = async (call: Call) => {
    await gate;
    const found = answer();
    if (found instanceof Error) throw found;
    return typeof found === "function" ? found(call) : found;
  };
  return { respond: () => respond, release: () => release() };
}

function setup(routes: Record<string, Route> = {}) {
  const all: Record<string, Route> = {
    "agent/state": () => ok({ sessionId: "s1" }),
    "session/chat": (_call, n) => ok({ id: `c${n}` }),
    "session/list": () => ok([]),
    "agent/prompt": () => stream(textReply("Hi")),
    ...routes,
  };
  const counts: Record<string, number> = {};
  const fake = fakeFetch((path, call) => {
    counts[path] = (counts[path] ?? 0) + 1;
    return all[path]?.(call, counts[path]);
  });
  const client = new DaemonClient({ fetch: fake.fetch, host: () => undefined });
  const sessions = new SessionList(client);
  const app = { model: null as Model | null, ping: vi.fn(async () => false) };
  const shown: Array<{ text: string; action?: ToastAction }> = [];
  const toasts = { show: (text: string, action?: ToastAction) => void shown.push({ text, action }) };
  const navigate = vi.fn(async (_path: string) => {});
  const deps: ChatDeps = { client, app, toasts, sessions, navigate };
  const store = new ChatStore(deps);
  const session = new ChatSession("s1", deps, store);
  const paths = () => fake.calls.map((call) => `${call.method} ${call.url.replace(/^.*\/v1\/kestrun\//, "")}`);
  const saves = () => fake.calls.filter((call) => call.url.endsWith("/session/chat")).map((call) => call.body);
  return { deps, store, session, sessions, app, shown, navigate, calls: fake.calls, paths, saves };
}

/** Whether rune modules run on Svelte's client runtime here; only there does anything react. */
function clientRuntime(): boolean {
  let ran = false;
  $effect.root(() => {
    ran = true;
  })();
  return ran;
}

/** Polls with the real clock, for tests whose interval timer is faked. */
async function until(check: () => boolean): Promise<void> {
  for (let tries = 0; !check(); tries++) {
    if (tries > 1_000) throw new Error("gave up waiting");
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

const replyOf = (session: ChatSession) => session.turns[session.turns.length - 1] as LiveReply;

afterEach(() => {
  vi.useRealTimers();
});

describe("send refuses", () => {
  test.each(["", "   ", " \n\t "])("a text of blanks (%j) answers false and sends nothing", async (text) => {
    const { session, calls } = setup();
    expect(await session.send(text)).toBe(false);
    expect(calls).toEqual([]);
    expect(session.turns).toEqual([]);
    expect(session.streaming).toBe(false);
  });

  test("a second send while the first streams answers false and sends nothing", async () => {
    const prompt = feed();
    const { session, paths } = setup({ "agent/prompt": prompt.answer });
    const first = session.send("one");
    expect(session.streaming).toBe(true);
    // Refused even during the binding step, before anything reached the daemon.
    expect(await session.send("two")).toBe(false);
    await vi.waitFor(() => expect(paths()).toContain("POST agent/prompt"), WAIT);
    const before = paths().length;
    expect(await session.send("two")).toBe(false);
    expect(paths()).toHaveLength(before);
    expect(session.turns.map((turn) => turn.text)).toEqual(["one", ""]);
    prompt.close();
    expect(await first).toBe(true);
  });
});

describe("binding", () => {
  test.each<[string, Route, boolean]>([
    ["the agent is here", () => ok({ sessionId: "s1" }), false],
    ["the agent is in another chat", () => ok({ sessionId: "s9" }), true],
    ["an answer without a session", () => ok({}), true],
    ["agent/state refused", () => json({ reason: "busy" }, 500), true],
    ["agent/state unreachable", down, true],
  ])("%s", async (_name, state, resumes) => {
    const { session, store, paths, calls } = setup({ "agent/state": state, "session/resume": () => ok(null) });
    expect(await session.send("  hello  ")).toBe(true);
    expect(paths().includes("POST session/resume")).toBe(resumes);
    if (resumes) expect(calls.find((call) => call.url.endsWith("session/resume"))?.body).toEqual({ session_id: "s1" });
    expect(store.live).toBe(resumes ? session : null);
    expect(calls.find((call) => call.url.endsWith("agent/prompt"))?.body).toEqual({ message: "hello" });
  });

  test("a failed resume: the error as a toast, no turns, nothing prompted, answer false", async () => {
    const { session, store, shown, paths, sessions } = setup({
      "agent/state": () => ok({ sessionId: "s9" }),
      "session/resume": () => json({ reason: "no such session" }, 404),
    });
    expect(await session.send("hello")).toBe(false);
    expect(shown).toEqual([{ text: "no such session" }]);
    expect(session.turns).toEqual([]);
    expect(session.streaming).toBe(false);
    expect(sessions.busy.size).toBe(0);
    expect(store.live).toBeNull();
    expect(paths()).toEqual(["GET agent/state", "POST session/resume"]);
  });
});

describe("an exchange", () => {
  test("turns, saves in order with their parents, the list reloaded, busy only while streaming", async () => {
    const prompt = feed();
    const { session, sessions, saves, paths } = setup({
      "agent/prompt": prompt.answer,
      "session/s1/chats": () => ok({ chats: [{ id: "old", role: "user", content: "before" }] }),
    });
    await session.load();
    const sent = session.send(" What is up? ");
    await vi.waitFor(() => expect(paths()).toContain("POST agent/prompt"), WAIT);
    expect(sessions.busy.has("s1")).toBe(true);
    for (const event of textReply("Not ", "much.")) prompt.send(event);
    prompt.close();
    expect(await sent).toBe(true);
    expect(sessions.busy.has("s1")).toBe(false);
    expect(session.streaming).toBe(false);
    expect(session.controller).toBeNull();

    expect(session.turns[0]).toEqual({ role: "user", text: "before", state: "done" });
    expect(session.turns[1]).toEqual({ role: "user", text: "What is up?" });
    expect(replyOf(session)).toMatchObject({ role: "assistant", text: "Not much.", state: "done", phase: "writing" });
    expect(saves()).toEqual([
      { text: "What is up?", session_id: "s1", role: "user", parent_chat_id: "old" },
      { text: "Not much.", session_id: "s1", role: "assistant", parent_chat_id: "c1" },
    ]);
    expect(session.parentChatId).toBe("c2");
    expect(paths().filter((path) => path === "GET session/list")).toHaveLength(1);
  });

  test("the reply's save waits for the user message's save, and names it as parent", async () => {
    const userSave = held(() => ok({ id: "u1" }));
    const { session, saves } = setup({
      "session/chat": (call) => ((call.body as { role: string }).role === "user" ? userSave.respond() : ok({ id: "r1" })),
    });
    const sent = session.send("hi");
    await vi.waitFor(() => expect(replyOf(session)?.state).toBe("done"), WAIT);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(saves().map((save) => (save as { role: string }).role)).toEqual(["user"]);
    userSave.release();
    await sent;
    expect(saves()[1]).toMatchObject({ role: "assistant", text: "Hi", parent_chat_id: "u1" });
    expect(session.parentChatId).toBe("r1");
  });

  test("a message sent while the last reply's save is in flight names that reply as its parent", async () => {
    const replySave = held(() => ok({ id: "r1" }));
    const { session, saves } = setup({
      "session/chat": (call, n) => {
        const role = (call.body as { role: string }).role;
        return role === "assistant" && n === 2 ? replySave.respond() : ok({ id: `${role}${n}` });
      },
    });
    const first = session.send("one");
    await vi.waitFor(() => expect(saves()).toHaveLength(2), WAIT);
    expect(session.streaming).toBe(false);
    const second = session.send("two");
    await vi.waitFor(() => expect(session.turns).toHaveLength(4), WAIT);
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(saves()).toHaveLength(2);
    replySave.release();
    await first;
    await second;
    expect(saves().map((save) => [(save as { text: string }).text, (save as { parent_chat_id: unknown }).parent_chat_id])).toEqual([
      ["one", null],
      ["Hi", "user1"],
      ["two", "r1"],
      ["Hi", "user3"],
    ]);
  });

  test("an event changes the live reply in place: the list and the reply object stay the same", async () => {
    const prompt = feed();
    const { session } = setup({ "agent/prompt": prompt.answer });
    const sent = session.send("hi");
    await vi.waitFor(() => expect(session.turns).toHaveLength(2), WAIT);
    const list = session.turns;
    const reply = replyOf(session);
    const events = textReply("a", "b", "c");
    const texts: string[] = [];
    for (const event of events) {
      prompt.send(event);
      await vi.waitFor(() => expect(reply.messages.length).toBeGreaterThan(0), WAIT);
      await new Promise((resolve) => setTimeout(resolve, 1));
      texts.push(reply.text);
      expect(session.turns).toBe(list);
      expect(session.turns[1]).toBe(reply);
    }
    prompt.close();
    await sent;
    expect(texts).toEqual(["", "", "a", "ab", "abc", "abc"]);
    // Once ended it is kept as plain data: the same members, none of them watched.
    const ended = session.turns[1];
    expect(ended).not.toBe(reply);
    expect(ended).toEqual({ ...reply });
    expect(Object.getOwnPropertyDescriptor(ended, "text")).toMatchObject({ value: "abc", writable: true });
  });
});

test("streaming redraws only what reads the reply, never what reads the list", async () => {
  expect(clientRuntime(), "the tests run on Svelte's client runtime").toBe(true);
  const prompt = feed();
  const { session } = setup({ "agent/prompt": prompt.answer });
  const listRuns: number[] = [];
  const texts: string[] = [];
  const stop = $effect.root(() => {
    // As a view's each block over the turns: it reads the list and its items, not their members.
    $effect(() => {
      listRuns.push(session.turns.filter(Boolean).length);
    });
    $effect(() => {
      const reply = session.turns[1];
      if (reply) texts.push(reply.text);
    });
  });
  const sent = session.send("hi");
  await vi.waitFor(() => expect(texts).toEqual([""]), WAIT);
  for (const event of textReply("a", "b", "c")) {
    prompt.send(event);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  prompt.close();
  await sent;
  await new Promise((resolve) => setTimeout(resolve, 2));
  stop();
  // The list changes once more at the end, when the ended reply is kept as plain data.
  expect(listRuns).toEqual([0, 2, 2]);
  expect(texts).toEqual(["", "a", "ab", "abc", "abc"]);
});

test("events that arrive together are folded in before the view redraws", async () => {
  expect(clientRuntime(), "the tests run on Svelte's client runtime").toBe(true);
  const together = textReply("a", "b", "c").map((event) => block(event)).join("");
  const { session } = setup({ "agent/prompt": () => new Response(body([together]).stream) });
  const texts: string[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      const reply = session.turns[1];
      if (reply) texts.push(reply.text);
    });
  });
  await session.send("hi");
  await new Promise((resolve) => setTimeout(resolve, 2));
  stop();
  expect(texts).toEqual(["", "abc", "abc"]);
});

test("a view reading a live reply's parts sees each batch of events, a tool run that leaves the text alone too", async () => {
  expect(clientRuntime(), "the tests run on Svelte's client runtime").toBe(true);
  const prompt = feed();
  const { session } = setup({ "agent/prompt": prompt.answer });
  const seen: string[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      const reply = session.turns[1] as LiveReply | undefined;
      if (!reply) return;
      void reply.revision;
      seen.push(Object.entries(reply.tools).map(([id, run]) => `${id}:${run.done}`).join(",") || "none");
    });
  });
  const sent = session.send("hi");
  await vi.waitFor(() => expect(seen).toEqual(["none"]), WAIT);
  prompt.send({ type: "tool_execution_start", toolCallId: "t1" });
  await vi.waitFor(() => expect(seen.at(-1)).toBe("t1:false"), WAIT);
  prompt.send({ type: "tool_execution_end", toolCallId: "t1", isError: false, result: { content: [] } });
  await vi.waitFor(() => expect(seen.at(-1)).toBe("t1:true"), WAIT);
  prompt.close();
  await sent;
  stop();
});

test("a view reading a live reply sees its phase, state and error change", async () => {
  expect(clientRuntime(), "the tests run on Svelte's client runtime").toBe(true);
  const prompt = feed();
  const { session } = setup({ "agent/prompt": prompt.answer });
  const seen: string[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      const reply = session.turns[1] as LiveReply | undefined;
      if (reply) seen.push(`${reply.phase} ${reply.state} ${reply.error ?? "-"}`);
    });
  });
  const sent = session.send("hi");
  await vi.waitFor(() => expect(seen).toEqual(["waiting streaming -"]), WAIT);
  const [start, textStart, delta] = textReply("a");
  for (const event of [start, textStart, delta]) prompt.send(event);
  await vi.waitFor(() => expect(seen.at(-1)).toBe("writing streaming -"), WAIT);
  prompt.send({ type: "message_end", message: { role: "assistant", content: [{ type: "text", text: "a" }], stopReason: "error", errorMessage: "too long" } });
  prompt.close();
  await sent;
  await vi.waitFor(() => expect(seen.at(-1)).toBe("writing failed too long"), WAIT);
  stop();
});

describe("how a reply ends", () => {
  const failed = (error: string) => ({ state: "failed", error });
  const half = textReply("Half").slice(0, 3);
  // What follows `half` in the same message once the stream goes on.
  const rest: AgentEvent[] = [
    { type: "message_update", assistantMessageEvent: { type: "text_delta", contentIndex: 0, delta: " and the rest" } },
    { type: "message_end", message: { role: "assistant", content: [{ type: "text", text: "Half and the rest" }], stopReason: "stop" } },
  ];
  const cases: Array<[string, () => Answer, object, string | null]> = [
    ["normally", () => stream(textReply("Hi")), { state: "done" }, "Hi"],
    ["the daemon gone mid-reply", () => stream(half, "break"), failed(LOST_CONNECTION), "Half"],
    ["the daemon unreachable at the prompt", down, failed(LOST_CONNECTION), null],
    ["the prompt refused", () => json({ reason: "no model is loaded" }, 409, "Conflict"), failed("no model is loaded"), null],
    [
      "an error event",
      () => new Response(body([...half.map((event) => block(event)), block("out of memory", "error")]).stream),
      failed("out of memory"),
      "Half",
    ],
    ["data that is not JSON", () => stream(["{not json"]), failed(syntaxMessage("{not json")), null],
    [
      "an error event, then the rest of the reply: reading goes on to the end",
      () =>
        new Response(
          body([...half.map((event) => block(event)), block("tool timed out", "error"), ...rest.map((event) => block(event))]).stream,
        ),
      { ...failed("tool timed out"), text: "Half and the rest" },
      "Half and the rest",
    ],
    [
      "data that is not JSON, then the rest of the reply",
      () => stream([...half, "{not json", ...rest]),
      { ...failed(syntaxMessage("{not json")), text: "Half and the rest" },
      "Half and the rest",
    ],
    [
      "an error event whose reply then ends normally stays failed",
      () => new Response(body([block("first try failed", "error"), ...textReply("Fine").map((event) => block(event))]).stream),
      { ...failed("first try failed"), text: "Fine" },
      "Fine",
    ],
    [
      "a model error, read to the end",
      () => stream([...half, { type: "message_end", message: { role: "assistant", content: [{ type: "text", text: "Half" }], stopReason: "error" } }, { type: "agent_end" }]),
      failed("The model stopped with an error"),
      "Half",
    ],
  ];
  test.each(cases)("%s", async (_name, answer, outcome, saved) => {
    const { session, saves } = setup({ "agent/prompt": answer });
    expect(await session.send("hi")).toBe(true);
    expect(replyOf(session)).toMatchObject(outcome);
    const texts = saves().map((save) => (save as { text: string }).text);
    expect(texts).toEqual(saved === null ? ["hi"] : ["hi", saved]);
  });
});

function syntaxMessage(text: string): string {
  try {
    JSON.parse(text);
  } catch (error) {
    return (error as Error).message;
  }
  return "";
}

describe("stop", () => {
  test("before the daemon answered: stopped, nothing to save", async () => {
    const { session, saves, paths } = setup({
      "agent/prompt": () => (call) =>
        new Promise<Response>((_resolve, reject) =>
          call.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
        ),
    });
    const sent = session.send("hi");
    await vi.waitFor(() => expect(paths()).toContain("POST agent/prompt"), WAIT);
    session.stop();
    expect(await sent).toBe(true);
    expect(replyOf(session)).toMatchObject({ state: "stopped", text: "" });
    expect(saves()).toHaveLength(1);
  });

  test("while text arrives: stopped, the text so far saved, the stream let go", async () => {
    const sent = body([...textReply("Par", "tial").slice(0, 3).map((event) => block(event))], "open");
    const { session, saves, sessions } = setup({ "agent/prompt": () => new Response(sent.stream) });
    const done = session.send("hi");
    await vi.waitFor(() => expect(replyOf(session)?.text).toBe("Par"), WAIT);
    expect(sessions.busy.has("s1")).toBe(true);
    session.stop();
    expect(await done).toBe(true);
    expect(replyOf(session)).toMatchObject({ state: "stopped", text: "Par" });
    expect(sent.state.cancelled).toBe(true);
    expect(sessions.busy.has("s1")).toBe(false);
    expect(saves()[1]).toMatchObject({ role: "assistant", text: "Par" });
  });

  test("a stop turns an earlier model failure into stopped", async () => {
    const prompt = feed();
    const { session } = setup({ "agent/prompt": prompt.answer });
    const sent = session.send("hi");
    await vi.waitFor(() => expect(session.controller).not.toBeNull(), WAIT);
    prompt.send({ type: "message_start", message: { role: "assistant", content: [] } });
    prompt.send({ type: "message_end", message: { role: "assistant", content: [], stopReason: "error" } });
    await vi.waitFor(() => expect(replyOf(session).state).toBe("failed"), WAIT);
    session.stop();
    await sent;
    expect(replyOf(session).state).toBe("stopped");
  });

  test("stop with nothing streaming does nothing", () => {
    const { session } = setup();
    expect(() => session.stop()).not.toThrow();
    expect(session.controller).toBeNull();
  });
});

describe("saving fails", () => {
  test("the daemon gone for the reply and its save: failed reply, toast with Retry, retry with the parent of then", async () => {
    let reachable = false;
    const { session, shown, saves } = setup({
      "agent/prompt": () => stream(textReply("Half").slice(0, 3), "break"),
      "session/chat": (call, n) => ((call.body as { role: string }).role === "user" || reachable ? ok({ id: `c${n}` }) : down()),
    });
    expect(await session.send("hi")).toBe(true);
    expect(replyOf(session)).toMatchObject({ state: "failed", error: LOST_CONNECTION, text: "Half" });
    expect(shown).toHaveLength(1);
    expect(shown[0].text).toBe("Couldn't save this reply: Can't reach Vemlo");
    expect(shown[0].action?.label).toBe("Retry");
    expect(session.parentChatId).toBe("c1");

    session.parentChatId = "meanwhile";
    reachable = true;
    await shown[0].action?.run();
    expect(saves()[2]).toEqual({ text: "Half", session_id: "s1", role: "assistant", parent_chat_id: "meanwhile" });
    expect(session.parentChatId).toBe("c3");
    expect(shown).toHaveLength(1);
  });

  test("a failed user save: the message toast; the exchange goes on and the list is still reloaded", async () => {
    const { session, shown, saves, paths } = setup({
      "session/chat": (call) => ((call.body as { role: string }).role === "user" ? json({ reason: "disk full" }, 500) : ok({ id: "r" })),
    });
    expect(await session.send("hi")).toBe(true);
    expect(shown.map((toast) => toast.text)).toEqual(["Couldn't save this message: disk full"]);
    expect(replyOf(session).state).toBe("done");
    expect(saves()[1]).toMatchObject({ role: "assistant", parent_chat_id: null });
    await vi.waitFor(() => expect(paths()).toContain("GET session/list"), WAIT);
  });
});

describe("the waiting reply's ping", () => {
  test("every 1.5 s while waiting for a model not reported loaded, and only while streaming", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const prompt = feed();
    const { session, app } = setup({ "agent/prompt": prompt.answer });
    const sent = session.send("hi");
    await until(() => session.controller !== null);
    vi.advanceTimersByTime(PING_MS - 1);
    expect(app.ping).toHaveBeenCalledTimes(0);
    vi.advanceTimersByTime(1);
    expect(app.ping).toHaveBeenCalledTimes(1);
    app.model = { state: "loading" };
    vi.advanceTimersByTime(PING_MS);
    expect(app.ping).toHaveBeenCalledTimes(2);

    app.model = { state: "loaded" };
    vi.advanceTimersByTime(PING_MS);
    expect(app.ping).toHaveBeenCalledTimes(2);

    app.model = null;
    prompt.send({ type: "message_start", message: { role: "assistant", content: [] } });
    prompt.send({ type: "message_update", assistantMessageEvent: { type: "text_start", contentIndex: 0 } });
    await until(() => replyOf(session).phase === "writing");
    vi.advanceTimersByTime(PING_MS);
    expect(app.ping).toHaveBeenCalledTimes(2);

    prompt.close();
    await sent;
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("load", () => {
  test("saved entries become done turns; the last one is the parent; the id is encoded in the path", async () => {
    const { deps, store, calls } = setup({
      "session/a%20b%2F..%2Fc/chats": () =>
        ok({ chats: [{ id: "1", role: "user", content: "hi" }, { id: "2", role: "assistant", content: "hello" }] }),
    });
    const session = new ChatSession("a b/../c", deps, store);
    await session.load();
    expect(calls[0].url).toBe("/v1/kestrun/session/a%20b%2F..%2Fc/chats");
    expect(session.turns).toEqual([
      { role: "user", text: "hi", state: "done" },
      { role: "assistant", text: "hello", state: "done" },
    ]);
    expect(session.parentChatId).toBe("2");
  });

  const user = (id: unknown, content: unknown) => ({ id, role: "user", content });
  const bot = (id: unknown, content: unknown) => ({ id, role: "assistant", content });
  // Each row: the saved entries as the daemon sent them, the [role, text] turns shown, and the
  // parent: the last entry with an id, shown or not, so the saved chain stays unbroken.
  const hostile: Array<[string, unknown, Array<[string, string]>, string | null]> = [
    ["a null entry among good ones", [user("e1", "hi"), null, bot("e2", "hello")], [["user", "hi"], ["assistant", "hello"]], "e2"],
    ["entries that are not records", [7, "text", [user("e0", "x")], user("e1", "hi")], [["user", "hi"]], "e1"],
    ["content that is not text", [user("e1", "hi"), bot("e2", null), bot("e3", { text: "x" }), bot("e4", 5)], [["user", "hi"]], "e4"],
    ["a role that is not text", [{ id: "e1", content: "who?" }, { id: "e2", role: 3, content: "x" }, user("e3", "hi")], [["user", "hi"]], "e3"],
    ["a repeated id: the first wins", [user("e1", "hi"), user("e1", "hi again"), bot("e2", "hello")], [["user", "hi"], ["assistant", "hello"]], "e2"],
    ["an entry without an id is shown; the parent is the last entry with one", [user("e1", "hi"), bot(undefined, "hello"), bot(4, "more")], [["user", "hi"], ["assistant", "hello"], ["assistant", "more"]], "e1"],
    ["a null last entry: the parent is the last good one", [user("e1", "hi"), bot("e2", "hello"), null], [["user", "hi"], ["assistant", "hello"]], "e2"],
    ["nothing that can be shown", [null, 1, bot("e9", null)], [], "e9"],
    ["a chats member that is not a list", { 0: user("e1", "hi") }, [], null],
  ];
  test.each(hostile)("%s: the chat opens with the entries it can show", async (_name, chats, shown, parent) => {
    const { store } = setup({ "agent/state": () => ok({ sessionId: null }), "session/s2/chats": () => ok({ chats }) });
    const session = await store.open("s2");
    expect(session.turns.map((turn) => [turn.role, turn.text])).toEqual(shown);
    expect(session.turns.every((turn) => turn.state === "done")).toBe(true);
    expect(session.parentChatId).toBe(parent);
  });

  test.each([null, [], "chats", { chats: null }])("an answer of %j is a chat without entries", async (data) => {
    const { session } = setup({ "session/s1/chats": () => ok(data) });
    await session.load();
    expect(session).toMatchObject({ turns: [], parentChatId: null });
  });

  test("a chat without entries has no parent; a failed load fails with the daemon's error", async () => {
    const { session, deps, store } = setup({ "session/s1/chats": () => ok({ chats: [] }) });
    session.parentChatId = "stale";
    await session.load();
    expect(session).toMatchObject({ turns: [], parentChatId: null });
    const gone = new ChatSession("gone", deps, store);
    await expect(gone.load()).rejects.toMatchObject({ status: 0 });
  });
});

describe("ChatStore", () => {
  const history = () => ok({ chats: [{ id: "e1", role: "user", content: "old" }] });

  test("open of the live chat answers the live session itself and asks nothing", async () => {
    const { store, session, calls } = setup();
    store.live = session;
    expect(await store.open("s1")).toBe(session);
    expect(calls).toEqual([]);
  });

  test("open of another chat while the live one streams asks nothing about the agent and leaves live", async () => {
    const prompt = feed();
    const { store, session, paths } = setup({ "agent/prompt": prompt.answer, "session/s2/chats": history });
    store.live = session;
    const sent = session.send("hi");
    await vi.waitFor(() => expect(session.controller).not.toBeNull(), WAIT);
    const before = paths().filter((path) => path === "GET agent/state").length;
    const other = await store.open("s2");
    expect(other.turns).toEqual([{ role: "user", text: "old", state: "done" }]);
    expect(paths().filter((path) => path === "GET agent/state")).toHaveLength(before);
    expect(store.live).toBe(session);
    prompt.close();
    await sent;
  });

  test.each<[string, Route, boolean]>([
    ["the agent is bound to it", () => ok({ sessionId: "s2" }), true],
    ["the agent is elsewhere", () => ok({ sessionId: "s1" }), false],
    ["agent/state fails", () => json({}, 500), false],
  ])("open while nothing streams, %s", async (_name, state, becomesLive) => {
    const { store, session } = setup({ "agent/state": state, "session/s2/chats": history });
    store.live = session;
    const other = await store.open("s2");
    expect(other).not.toBe(session);
    expect(other.parentChatId).toBe("e1");
    expect(store.live).toBe(becomesLive ? other : session);
  });

  test("open fails when the history cannot be loaded, even with the agent bound there", async () => {
    const { store } = setup({ "agent/state": () => ok({ sessionId: "s2" }), "session/s2/chats": () => json({ reason: "not found" }, 404) });
    await expect(store.open("s2")).rejects.toMatchObject({ status: 404, reason: "not found" });
    expect(store.live).toBeNull();
  });

  test("start: a new chat, made live, shown at its encoded route, then the text sent in it", async () => {
    const { store, navigate, paths, calls } = setup({
      "session/new": () => ok({ id: "n/1" }),
      "agent/state": () => ok({ sessionId: "other" }),
      "session/resume": () => ok(null),
    });
    await store.start("  Plan a trip ");
    expect(navigate).toHaveBeenCalledWith("/chat/n%2F1");
    const live = store.live as ChatSession;
    expect(live.id).toBe("n/1");
    expect(calls[0]).toMatchObject({ method: "POST", body: {} });
    expect(await store.open("n/1")).toBe(live);
    await vi.waitFor(() => expect(live.streaming).toBe(false), WAIT);
    const agent = paths().filter((path) => !/session\/(chat|list)$/.test(path));
    expect(agent).toEqual(["POST session/new", "GET agent/state", "POST session/resume", "POST agent/prompt"]);
    expect(calls.find((call) => call.url.endsWith("agent/prompt"))?.body).toEqual({ message: "Plan a trip" });
    expect((live.turns[1] as ReplyTurn).state).toBe("done");
  });

  test.each<[string, unknown]>([
    ["no data", null],
    ["no id", {}],
    ["a null id", { id: null }],
    ["a number", { id: 7 }],
    ["an empty id", { id: "" }],
    ["a list", [{ id: "n1" }]],
  ])("start with a new chat of %s fails before anything is shown or sent", async (_name, data) => {
    const { store, navigate, paths } = setup({ "session/new": () => ok(data) });
    await expect(store.start("Plan a trip")).rejects.toThrow(NO_CHAT_ID);
    expect(navigate).not.toHaveBeenCalled();
    expect(store.live).toBeNull();
    expect(paths()).toEqual(["POST session/new"]);
  });

  test("start whose chat cannot be bound keeps the text for that chat's box", async () => {
    const { store, shown } = setup({
      "session/new": () => ok({ id: "n1" }),
      "agent/state": () => ok({ sessionId: "other" }),
      "session/resume": () => json({ reason: "agent busy" }, 409),
    });
    await store.start("Plan a trip");
    const live = store.live as ChatSession;
    await vi.waitFor(() => expect(live.unsent).toBe("Plan a trip"), WAIT);
    expect(live.turns).toEqual([]);
    expect(shown.map((toast) => toast.text)).toEqual(["agent busy"]);
  });

  test("start fails with the daemon's error, and with the router's", async () => {
    const refused = setup({ "session/new": () => json({ reason: "no account" }, 404) });
    await expect(refused.store.start("hi")).rejects.toMatchObject({ reason: "no account" });
    expect(refused.navigate).not.toHaveBeenCalled();
    expect(refused.store.live).toBeNull();

    const lost = setup({ "session/new": () => ok({ id: "n1" }) });
    lost.navigate.mockRejectedValueOnce(new Error("navigation aborted"));
    await expect(lost.store.start("hi")).rejects.toThrow("navigation aborted");
    expect(lost.paths()).toEqual(["POST session/new"]);
  });
});
