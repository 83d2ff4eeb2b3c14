import { describe, expect, test } from "vitest";
import { argsJson, argsSummary, describeParts, elapsedText, liveReasoningKey, shortDuration, type PartView } from "./reply";
import type { AgentMessage, ReplyTurn } from "./turns";

describe("summary texts", () => {
  test.each([
    [0, "a moment"],
    [999, "a moment"],
    [1_000, "1s"],
    [1_499, "1s"],
    [1_500, "2s"],
    [12_345, "12s"],
    [Number.NaN, "a moment"],
  ])("shortDuration(%s) is %s", (ms, text) => {
    expect(shortDuration(ms)).toBe(text);
  });

  const NOW = 1_000_000;
  test.each([
    [NOW - 65_000, "1m 5s"],
    [NOW - 59_999, "59s"],
    [NOW - 60_000, "1m 0s"],
    [NOW - 3_725_000, "62m 5s"],
    [NOW, "0s"],
    [NOW + 5_000, "0s"],
    [Number.NaN, "0s"],
  ])("elapsedText since %s is %s", (since, text) => {
    expect(elapsedText(since, NOW)).toBe(text);
  });

  test.each([
    [{ q: "trams", n: 3 }, "trams 3"],
    [{ path: "/etc/hosts", flags: { all: true }, list: [1, "a"] }, '/etc/hosts {"all":true} [1,"a"]'],
    [{ nothing: null }, "null"],
    [{}, ""],
    [["a", 2], "a 2"],
    ["just text", "just text"],
    [42, "42"],
    [null, "null"],
    [undefined, "undefined"],
  ])("argsSummary(%j) is %j", (args, text) => {
    expect(argsSummary(args)).toBe(text);
  });

  test("argsJson indents by two blanks and survives what JSON cannot write", () => {
    expect(argsJson({ q: "x", n: [1] })).toBe('{\n  "q": "x",\n  "n": [\n    1\n  ]\n}');
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(argsJson(loop)).toBe("[object Object]");
    expect(argsJson(undefined)).toBe("undefined");
  });
});

const live = (messages: unknown[], more: Partial<ReplyTurn> = {}): ReplyTurn => ({
  role: "assistant",
  text: "",
  state: "streaming",
  phase: "writing",
  since: 0,
  tools: {},
  messages: messages as AgentMessage[],
  ...more,
});

describe("the parts a reply shows", () => {
  test("reasoning, tool calls with their runs and text, in order; blank and unknown parts left out", () => {
    const reply = live(
      [
        {
          role: "assistant",
          content: [
            { type: "thinking", thinking: "Look it up." },
            { type: "text", text: "Searching." },
            { type: "toolCall", id: "t1", name: "search", arguments: { q: "trams" } },
            { type: "toolCall", id: "t2", name: "read_file", arguments: { path: "a" } },
            { type: "toolCall", id: "t3", name: "later", arguments: {} },
          ],
        },
        {
          role: "assistant",
          content: [
            { type: "thinking", thinking: "   " },
            { type: "text", text: "" },
            { type: "image", data: "x" },
            { type: "text", text: "Tram 28." },
          ],
        },
      ],
      {
        thought: { "0:0": { start: 10, ms: 1_200 } },
        tools: { t1: { done: true, failed: false, output: "Tram 28" }, t2: { done: true, failed: true, output: "" } },
      },
    );
    expect(describeParts(reply)).toEqual([
      { kind: "reasoning", key: "0:0", thinking: "Look it up.", start: 10, ms: 1_200, live: false },
      { kind: "text", key: "0:1", text: "Searching." },
      { kind: "tool", key: "0:2", name: "search", args: { q: "trams" }, run: "done", output: "Tram 28" },
      { kind: "tool", key: "0:3", name: "read_file", args: { path: "a" }, run: "failed", output: "" },
      { kind: "tool", key: "0:4", name: "later", args: {}, run: undefined, output: "" },
      { kind: "text", key: "1:3", text: "Tram 28." },
    ]);
  });

  test("what the daemon sent wrong is skipped, and the rest still shows", () => {
    const reply = live(
      [
        null,
        { role: "assistant", content: "not a list" },
        { role: "assistant", content: [null, 7, { type: "text", text: 5 }, { type: "thinking" }, { type: "text", text: "kept" }] },
        {
          role: "assistant",
          content: [{ type: "toolCall", id: "__proto__", name: 3, arguments: null }, { type: "toolCall", id: "toString", name: "x" }],
        },
      ],
      { tools: { __proto__: null } as unknown as ReplyTurn["tools"] },
    );
    expect(describeParts(reply)).toEqual([
      { kind: "text", key: "2:4", text: "kept" },
      { kind: "tool", key: "3:0", name: "", args: {}, run: undefined, output: "" },
      { kind: "tool", key: "3:1", name: "x", args: {}, run: undefined, output: "" },
    ]);
  });

  test("a loaded reply has no parts; its text shows alone", () => {
    expect(describeParts({ role: "assistant", text: "Saved answer", state: "done" })).toEqual([]);
  });

  test("only the last part of the last message is live reasoning, and only while reasoning streams", () => {
    const messages = [
      { role: "assistant", content: [{ type: "thinking", thinking: "first" }] },
      { role: "assistant", content: [{ type: "text", text: "a" }, { type: "thinking", thinking: "second" }] },
    ];
    expect(liveReasoningKey(live(messages, { phase: "reasoning" }))).toBe("1:1");
    expect(liveReasoningKey(live(messages, { phase: "writing" }))).toBeNull();
    expect(liveReasoningKey(live(messages, { phase: "reasoning", state: "stopped" }))).toBeNull();
    expect(liveReasoningKey(live([], { phase: "reasoning" }))).toBeNull();
    const views = describeParts(live(messages, { phase: "reasoning" }));
    expect(views.map((view) => view.kind === "reasoning" && view.live)).toEqual([false, false, true]);
  });

  test("a part that did not change keeps its description, so its view is left alone", () => {
    const text = { type: "text", text: "Done block." };
    const growing = { type: "text", text: "Grow" };
    const reply = live([{ role: "assistant", content: [{ type: "thinking", thinking: "hm" }, text, growing] }]);
    const first = describeParts(reply);
    growing.text += "ing";
    const second: PartView[] = describeParts(reply, first);
    expect(second[0]).toBe(first[0]);
    expect(second[1]).toBe(first[1]);
    expect(second[2]).not.toBe(first[2]);
    expect(second[2]).toEqual({ kind: "text", key: "0:2", text: "Growing" });
    // A finished tool run is a new description of that part alone.
    reply.messages!.push({ role: "assistant", content: [{ type: "toolCall", id: "t", name: "n", arguments: {} }] });
    const third = describeParts(reply, second);
    reply.tools = { t: { done: true, failed: false, output: "ok" } };
    const fourth = describeParts(reply, third);
    expect(fourth.slice(0, 3)).toEqual(third.slice(0, 3));
    expect(fourth[0]).toBe(third[0]);
    expect(fourth[3]).not.toBe(third[3]);
    expect(fourth[3]).toMatchObject({ run: "done", output: "ok" });
  });
});
