// @vitest-environment jsdom
// One turn in a DOM: the user's message plain or as Markdown, a live reply's reasoning, tool calls
// and text drawn as text where they come from the model's tools, the status line while it waits,
// how a reply ended, and the copy buttons.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { app } from "$lib/app/app-state.svelte";
import { toasts } from "$lib/app/toasts.svelte";
import { models, type ModelEntry } from "$lib/models";
import { markdown } from "$lib/render/markdown";
import { settings } from "$lib/settings/settings.svelte";
import { liveReply } from "./chat.svelte";
import Reply from "./Reply.svelte";
import { applyAgentEvent, type AgentEvent, type LiveReply, type Turn } from "./turns";

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
// Raw, as the chat's turns are: a live reply keeps its own reactive members.
let shown = $state.raw<{ turn: Turn; onretry?: () => unknown }>({ turn: { role: "user", text: "" } });
const props = {
  get turn() {
    return shown.turn;
  },
  get onretry() {
    return shown.onretry;
  },
};

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  toasts.list.length = 0;
  settings.userMarkdown = true;
  settings.openReasoning = false;
  settings.toolDetails = false;
  app.model = { state: "loaded" };
  models.list = [];
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function show(turn: Turn, onretry?: () => unknown): HTMLElement {
  shown = { turn, onretry };
  view ??= mount(Reply, { target, props });
  flushSync();
  return target;
}

const update = (type: string, contentIndex: number, more: object = {}): AgentEvent => ({
  type: "message_update",
  assistantMessageEvent: { type, contentIndex, ...more },
});

/** Folds events into a live reply as the chat does: a batch, then one revision. */
function feed(reply: LiveReply, events: AgentEvent[], now = 0): void {
  for (const event of events) applyAgentEvent(reply, event, now);
  reply.revision = (reply.revision ?? 0) + 1;
  flushSync();
}

const HOSTILE = '<img src=x onerror="alert(1)"><b>bold</b>';

describe("a user turn", () => {
  test.each([
    [true, "Markdown", (ask: Element) => expect(ask.querySelector(".user .md strong")?.textContent).toBe("tides")],
    [false, "plain text with its line breaks", (ask: Element) => {
      const p = ask.querySelector(".user > p")!;
      expect(p.textContent).toBe("How do **tides**\nwork?");
      expect(ask.querySelector(".md")).toBeNull();
    }],
  ])("userMarkdown %s shows the message as %s", (on, _what, check) => {
    settings.userMarkdown = on;
    const ask = show({ role: "user", text: on ? "How do **tides** work?" : "How do **tides**\nwork?" }).querySelector(".ask")!;
    expect(ask.querySelector(".user")?.classList.contains("plaquet")).toBe(true);
    check(ask);
  });

  test("raw HTML in a message is text either way", () => {
    for (const on of [true, false]) {
      settings.userMarkdown = on;
      const root = show({ role: "user", text: HOSTILE });
      expect(root.querySelector("img, b")).toBeNull();
      expect(root.querySelector(".user")?.textContent).toContain("<b>bold</b>");
    }
  });

  test("Copy your message copies its text and says Copied; a refused clipboard says nothing", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const root = show({ role: "user", text: "Pack for **Lisbon**?" });
    root.querySelector<HTMLButtonElement>('button[aria-label="Copy your message"]')!.click();
    await vi.waitFor(() => expect(toasts.list.map((toast) => toast.text)).toEqual(["Copied"]));
    expect(writeText).toHaveBeenCalledWith("Pack for **Lisbon**?");

    toasts.list.length = 0;
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    root.querySelector<HTMLButtonElement>('button[aria-label="Copy your message"]')!.click();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(writeText).toHaveBeenCalledTimes(2);
    expect(toasts.list).toEqual([]);
  });
});

describe("a live reply", () => {
  test("shows reasoning, a tool call with its run and the answer, the model's text never as markup", () => {
    const reply = liveReply(0);
    const root = show(reply);
    feed(reply, [
      { type: "message_start", message: { role: "assistant", content: [] } },
      update("thinking_start", 0),
      update("thinking_delta", 0, { delta: `Think ${HOSTILE}` }),
      update("thinking_end", 0, { content: `Think ${HOSTILE}` }),
      update("text_start", 1),
      update("text_delta", 1, { delta: "Let me **look**." }),
      update("toolcall_start", 2),
      update("toolcall_end", 2, { toolCall: { type: "toolCall", id: "t1", name: "search", arguments: { q: HOSTILE, n: 2 } } }),
      { type: "message_end", message: { role: "assistant", content: [
        { type: "thinking", thinking: `Think ${HOSTILE}` },
        { type: "text", text: "Let me **look**." },
        { type: "toolCall", id: "t1", name: "search", arguments: { q: HOSTILE, n: 2 } },
      ], stopReason: "toolUse" } },
      { type: "tool_execution_start", toolCallId: "t1" },
    ]);
    const article = root.querySelector("article.reply")!;
    expect(article.getAttribute("aria-busy")).toBe("true");
    const kinds = [...article.children].map((element) => element.className.split(" ").find((name) => ["reasoning", "md", "tool"].includes(name)));
    expect(kinds.slice(0, 3)).toEqual(["reasoning", "md", "tool"]);
    expect(article.querySelector(".md strong")?.textContent).toBe("look");

    const reasoning = article.querySelector("details.reasoning")!;
    expect(reasoning.querySelector("p")?.textContent).toBe(`Think ${HOSTILE}`);
    expect(reasoning.querySelector("summary")?.textContent?.trim()).toBe("Reasoned for a moment");

    const tool = article.querySelector("details.tool")!;
    expect(tool.querySelector("summary code")?.textContent).toBe("search");
    expect(tool.querySelector(".args")?.textContent).toBe(`${HOSTILE} 2`);
    expect(tool.querySelector(".spin")).not.toBeNull();
    expect(tool.querySelector("pre")?.textContent).toBe(JSON.stringify({ q: HOSTILE, n: 2 }, null, 2));
    expect(article.querySelector("img, b, [onerror]")).toBeNull();
    // No copy button while it streams.
    expect(article.querySelector(".copy")).toBeNull();

    feed(reply, [{ type: "tool_execution_end", toolCallId: "t1", isError: true, result: { content: [{ type: "text", text: `no ${HOSTILE}` }] } }]);
    expect(tool.querySelector(".spin")).toBeNull();
    expect(tool.querySelector("span.error")?.textContent).toBe("failed");
    expect(tool.querySelector("pre.output")?.textContent).toBe(`no ${HOSTILE}`);
    expect(article.querySelector("img, b, [onerror]")).toBeNull();
  });

  test("one streamed token redraws only its own part", () => {
    const reply = liveReply(0);
    const root = show(reply);
    feed(reply, [
      { type: "message_start", message: { role: "assistant", content: [] } },
      update("text_start", 0),
      update("text_delta", 0, { delta: "First part." }),
      update("text_start", 1),
      update("text_delta", 1, { delta: "Second" }),
    ]);
    const [first, second] = root.querySelectorAll(".reply .md");
    const firstBlock = first.firstElementChild;
    const lexed = vi.spyOn(markdown, "lexer");
    feed(reply, [update("text_delta", 1, { delta: " part grows." })]);
    expect(lexed.mock.calls.map(([text]) => text)).toEqual(["Second part grows."]);
    const after = root.querySelectorAll(".reply .md");
    expect(after[0]).toBe(first);
    expect(after[0].firstElementChild).toBe(firstBlock);
    expect(after[1]).toBe(second);
    expect(second.textContent).toBe("Second part grows.");
  });

  test.each([
    [{ state: "loaded" }, [], "Thinking…"],
    [{ state: "loading" }, [{ key: "q", label: "Qwen3 4B", current: true }], "Loading Qwen3 4B…"],
    [null, [{ key: "g", label: "Gemma", default: true }], "Loading Gemma…"],
    [{ state: "loading" }, [], "Loading the model…"],
  ])("while it waits with the model %j, the status says its state", (model, list, text) => {
    vi.useFakeTimers({ now: 100_000, toFake: ["Date", "setInterval", "clearInterval"] });
    try {
      app.model = model;
      models.list = list as unknown as ModelEntry[];
      const root = show(liveReply(100_000 - 65_000));
      const status = root.querySelector('p.status[role="status"]')!;
      expect(status.querySelector(".shimmer")?.textContent).toBe(text);
      expect(status.querySelector(".elapsed")?.textContent).toBe("1m 5s");
      vi.advanceTimersByTime(2_000);
      flushSync();
      expect(status.querySelector(".elapsed")?.textContent).toBe("1m 7s");
    } finally {
      vi.useRealTimers();
    }
  });

  test("the status goes once the reply moves on from waiting", () => {
    const reply = liveReply(0);
    const root = show(reply);
    expect(root.querySelector(".status")).not.toBeNull();
    feed(reply, [{ type: "message_start", message: { role: "assistant", content: [] } }, update("text_start", 0), update("text_delta", 0, { delta: "Hi" })]);
    expect(root.querySelector(".status")).toBeNull();
  });
});

describe("reasoning", () => {
  const thinking = (reply: LiveReply, message: number, at: number) =>
    feed(reply, [
      ...(message > 0 || reply.messages.length === 0 ? [{ type: "message_start", message: { role: "assistant", content: [] } }] : []),
      update("thinking_start", at),
      update("thinking_delta", at, { delta: `step ${message}` }),
    ], 1_000);

  test("with openReasoning on, the live block opens by itself and closes when the answer starts", () => {
    settings.openReasoning = true;
    const reply = liveReply(0);
    const root = show(reply);
    thinking(reply, 0, 0);
    const block = root.querySelector<HTMLDetailsElement>("details.reasoning")!;
    expect(block.open).toBe(true);
    expect(block.classList.contains("live")).toBe(true);
    expect(block.querySelector("summary .shimmer")?.textContent).toBe("Reasoning…");
    expect(block.querySelector("summary .elapsed")).not.toBeNull();

    feed(reply, [update("thinking_end", 0, { content: "step 0" }), update("text_start", 1), update("text_delta", 1, { delta: "Answer" })], 13_400);
    expect(block.open).toBe(false);
    expect(block.classList.contains("live")).toBe(false);
    expect(block.querySelector("summary")?.textContent?.trim()).toBe("Reasoned for 12s");
    expect(block.querySelector(".elapsed")).toBeNull();
  });

  test("a block the reader opened stays open while its flag does not change", () => {
    settings.openReasoning = true;
    const reply = liveReply(0);
    const root = show(reply);
    thinking(reply, 0, 0);
    feed(reply, [update("text_start", 1), update("text_delta", 1, { delta: "Answer" })]);
    const first = root.querySelector<HTMLDetailsElement>("details.reasoning")!;
    first.open = true;
    feed(reply, [update("text_delta", 1, { delta: " goes on" })]);
    thinking(reply, 1, 0);
    expect(first.open).toBe(true);
    const [, second] = root.querySelectorAll<HTMLDetailsElement>("details.reasoning");
    expect(second.open).toBe(true);
    expect(second.classList.contains("live")).toBe(true);
  });

  test("with openReasoning off, the block stays as the reader leaves it", () => {
    const reply = liveReply(0);
    const root = show(reply);
    thinking(reply, 0, 0);
    const block = root.querySelector<HTMLDetailsElement>("details.reasoning")!;
    expect(block.open).toBe(false);
    block.open = true;
    feed(reply, [update("text_start", 1), update("text_delta", 1, { delta: "Answer" })]);
    expect(block.open).toBe(true);
  });

  test("blank reasoning draws no block", () => {
    const reply = liveReply(0);
    const root = show(reply);
    feed(reply, [{ type: "message_start", message: { role: "assistant", content: [] } }, update("thinking_start", 0), update("thinking_delta", 0, { delta: "  \n " })]);
    expect(root.querySelector("details.reasoning")).toBeNull();
  });

  test("toolDetails opens tool calls", () => {
    settings.toolDetails = true;
    const reply = liveReply(0);
    const root = show(reply);
    feed(reply, [
      { type: "message_start", message: { role: "assistant", content: [] } },
      update("toolcall_start", 0),
      update("toolcall_end", 0, { toolCall: { type: "toolCall", id: "t", name: "search", arguments: {} } }),
    ]);
    expect(root.querySelector<HTMLDetailsElement>("details.tool")?.open).toBe(true);
    reply.state = "stopped";
    flushSync();
    expect(root.querySelector("details.tool .mark")?.textContent).toBe("stopped");
  });
});

describe("how a reply ended", () => {
  const ended = (members: Partial<LiveReply>): LiveReply => Object.assign(liveReply(0), { text: "Half of it", ...members });

  test.each([
    ["failed with a retry", { state: "failed", error: "The model ran out of memory" }, true, "The model ran out of memory", true],
    ["failed without a retry", { state: "failed", error: "The model ran out of memory" }, false, "The model ran out of memory", false],
    ["failed without a reason", { state: "failed" }, true, "", true],
  ] as const)("%s", (_name, members, retry, message, button) => {
    const onretry = vi.fn();
    const root = show(ended(members as Partial<LiveReply>), retry ? onretry : undefined);
    const error = root.querySelector("p.error")!;
    expect(error.firstChild?.textContent?.trim() ?? "").toBe(message);
    const plate = error.querySelector<HTMLButtonElement>("button.plate");
    expect(plate !== null).toBe(button);
    plate?.click();
    expect(onretry).toHaveBeenCalledTimes(button ? 1 : 0);
    expect(root.querySelector(".muted.small")).toBeNull();
  });

  test("stopped says Stopped and offers no retry", () => {
    const root = show(ended({ state: "stopped" }), vi.fn());
    expect(root.querySelector("p.muted.small")?.textContent).toBe("Stopped");
    expect(root.querySelector("p.error, button.plate")).toBeNull();
  });

  test.each([
    ["done with text", { state: "done" }, true],
    ["stopped with text", { state: "stopped" }, true],
    ["failed with text", { state: "failed" }, true],
    ["streaming", { state: "streaming" }, false],
    ["done without text", { state: "done", text: "" }, false],
  ] as const)("Copy the reply is offered when %s: %s", (_name, members, offered) => {
    const root = show(ended(members as Partial<LiveReply>));
    expect(root.querySelector('button.copy[aria-label="Copy the reply"]') !== null).toBe(offered);
  });

  test("Copy the reply copies the answer text alone", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const reply = liveReply(0);
    const root = show(reply);
    feed(reply, [
      { type: "message_start", message: { role: "assistant", content: [] } },
      update("thinking_start", 0),
      update("thinking_delta", 0, { delta: "secret reasoning" }),
      update("text_start", 1),
      update("text_delta", 1, { delta: "The answer." }),
    ]);
    reply.state = "done";
    flushSync();
    root.querySelector<HTMLButtonElement>('button[aria-label="Copy the reply"]')!.click();
    await vi.waitFor(() => expect(toasts.list.map((toast) => toast.text)).toEqual(["Copied"]));
    expect(writeText).toHaveBeenCalledWith("The answer.");
  });

  test("a loaded reply shows its text alone, with a copy button and no blocks", () => {
    const root = show({ role: "assistant", text: "# Saved\n\nThe moon, mostly.", state: "done" });
    expect(root.querySelector(".reply h1")?.textContent).toBe("Saved");
    expect(root.querySelectorAll(".reply .md")).toHaveLength(1);
    expect(root.querySelector("details, .status")).toBeNull();
    expect(root.querySelector('button[aria-label="Copy the reply"]')).not.toBeNull();
  });
});
