import { describe, expect, test } from "vitest";
import { applyAgentEvent, type AgentEvent, type AgentMessage, type LiveReply } from "./turns";

const reply0 = (): LiveReply => ({ role: "assistant", text: "", state: "streaming", messages: [], tools: {}, phase: "waiting", since: 0 });
const assistant = (members: Partial<AgentMessage> = {}) => ({ role: "assistant", content: [], ...members });
const start = (): AgentEvent => ({ type: "message_start", message: assistant() });
const update = (type: string, contentIndex: number, more: object = {}): AgentEvent => ({
  type: "message_update",
  assistantMessageEvent: { type, contentIndex, ...more },
});

/** Applies [time, event] steps and answers the reply with the phase seen after each step. */
function run(steps: Array<[number, AgentEvent]>, into = reply0()) {
  const phases = steps.map(([now, event]) => {
    applyAgentEvent(into, event, now);
    return [into.phase, into.since];
  });
  return { reply: into, phases };
}

describe("one reply", () => {
  test("reasoning then text: one message of two parts, a timed thought, the answer as text", () => {
    const final = assistant({
      content: [
        { type: "thinking", thinking: "Hmm, a greeting." },
        { type: "text", text: "Hello there" },
      ],
      stopReason: "stop",
    });
    const { reply, phases } = run([
      [100, start()],
      [110, update("thinking_start", 0)],
      [120, update("thinking_delta", 0, { delta: "Hmm, " })],
      [130, update("thinking_delta", 0, { delta: "a greeting." })],
      [150, update("thinking_end", 0, { content: "Hmm, a greeting." })],
      [160, update("text_start", 1)],
      [170, update("text_delta", 1, { delta: "Hello" })],
      [180, update("text_delta", 1, { delta: " there" })],
      [190, update("text_end", 1, { content: "Hello there" })],
      [200, { type: "message_end", message: final }],
    ]);
    expect(phases.map(([phase]) => phase)).toEqual([
      "waiting", "reasoning", "reasoning", "reasoning", "reasoning", "writing", "writing", "writing", "writing", "writing",
    ]);
    expect(reply.since).toBe(160);
    expect(reply.thought).toEqual({ "0:0": { start: 110, ms: 40 } });
    expect(reply.messages).toEqual([final]);
    expect(reply).toMatchObject({ text: "Hello there", state: "streaming", phase: "writing" });
  });

  test("the partial text follows every delta, before the message ends", () => {
    const { reply } = run([
      [1, start()],
      [2, update("text_start", 0)],
      [3, update("text_delta", 0, { delta: "Hel" })],
    ]);
    expect(reply.text).toBe("Hel");
    applyAgentEvent(reply, update("text_delta", 0, { delta: "lo" }), 4);
    expect(reply.text).toBe("Hello");
  });

  test("two messages with a tool run between: phases over time, tool record, joined text", () => {
    const call = { type: "toolCall", id: "call-1", name: "search", arguments: { q: "rain" } };
    const { reply, phases } = run([
      [0, start()],
      [10, update("text_start", 0)],
      [20, update("text_delta", 0, { delta: "Let me look." })],
      [30, update("toolcall_start", 1)],
      [40, update("toolcall_end", 1, { toolCall: call })],
      [50, { type: "message_end", message: assistant({ content: [{ type: "text", text: "Let me look." }, call as never], stopReason: "toolUse" }) }],
      [60, { type: "tool_execution_start", toolCallId: "call-1" }],
      [90, { type: "tool_execution_end", toolCallId: "call-1", isError: false, result: { content: [{ type: "text", text: "Rain " }, { type: "text", text: "today" }] } }],
      [100, start()],
      [110, update("text_start", 0)],
      [120, update("text_delta", 0, { delta: "It will rain." })],
    ]);
    expect(phases).toEqual([
      ["waiting", 0], ["writing", 10], ["writing", 10], ["tool", 30], ["tool", 30], ["tool", 30],
      ["tool", 30], ["waiting", 90], ["waiting", 90], ["writing", 110], ["writing", 110],
    ]);
    expect(reply.tools).toEqual({ "call-1": { done: true, failed: false, output: "Rain today" } });
    expect(reply.messages[0].content[1]).toEqual(call);
    expect(reply.text).toBe("Let me look.\n\nIt will rain.");
  });

  test("a running tool is not done; a failed one is done and failed, with no result read as empty", () => {
    const { reply } = run([[0, { type: "tool_execution_start", toolCallId: "t" }]]);
    expect(reply.tools.t).toEqual({ done: false, failed: false, output: "" });
    applyAgentEvent(reply, { type: "tool_execution_end", toolCallId: "t", isError: true }, 5);
    expect(reply.tools.t).toEqual({ done: true, failed: true, output: "" });
  });

  test("a call named like an object's own members is an ordinary run", () => {
    const { reply } = run([[0, { type: "tool_execution_start", toolCallId: "__proto__" }]]);
    applyAgentEvent(reply, { type: "tool_execution_end", toolCallId: "__proto__", result: { content: [{ type: "text", text: "ok" }] } }, 5);
    expect(Object.getPrototypeOf(reply.tools)).toBe(Object.prototype);
    expect(Object.hasOwn(reply.tools, "__proto__")).toBe(true);
    expect(Object.getOwnPropertyDescriptor(reply.tools, "__proto__")?.value).toEqual({ done: true, failed: false, output: "ok" });
  });
});

describe("content events", () => {
  // Each case: the updates after one message start, then the message's parts and the reply's thoughts.
  const cases: Array<[string, AgentEvent[], unknown[], object | undefined]> = [
    ["text_end with other content replaces the deltas",
      [update("text_start", 0), update("text_delta", 0, { delta: "Helo" }), update("text_end", 0, { content: "Hello" })],
      [{ type: "text", text: "Hello" }], undefined],
    ["text_end without content keeps the deltas",
      [update("text_start", 0), update("text_delta", 0, { delta: "Helo" }), update("text_end", 0)],
      [{ type: "text", text: "Helo" }], undefined],
    ["a text delta without text, or with a non-text one, is ignored",
      [update("text_start", 0), update("text_delta", 0), update("text_delta", 0, { delta: 5 }), update("text_delta", 0, { delta: null }), update("text_delta", 0, { delta: "ok" })],
      [{ type: "text", text: "ok" }], undefined],
    ["toolcall_end without a tool call keeps the empty placeholder",
      [update("toolcall_start", 0), update("toolcall_end", 0)],
      [{ type: "toolCall", id: "", name: "", arguments: {} }], undefined],
    ["thinking_end without a recorded start sets no duration",
      [update("thinking_start", 1), update("thinking_end", 0), update("thinking_end", 2)],
      [undefined, { type: "thinking", thinking: "" }], { "0:1": { start: 7 } }],
    ["deltas of another kind of part change nothing",
      [update("text_start", 0), update("thinking_delta", 0, { delta: "x" }), update("thinking_start", 1), update("text_delta", 1, { delta: "y" })],
      [{ type: "text", text: "" }, { type: "thinking", thinking: "" }], { "0:1": { start: 7 } }],
    ["an update without a content index changes nothing",
      [{ type: "message_update", assistantMessageEvent: { type: "text_start" } }],
      [], undefined],
  ];
  test.each(cases)("%s", (_name, updates, parts, thought) => {
    const { reply } = run([[0, start()], ...updates.map((event): [number, AgentEvent] => [7, event])]);
    expect(reply.messages[0].content).toEqual(parts);
    expect(reply.thought).toEqual(thought);
  });

  test("an update before any message, or without its content event, is ignored", () => {
    const { reply } = run([[0, update("text_start", 0)], [1, { type: "message_update" }]]);
    expect(reply).toEqual(reply0());
  });
});

describe("messages that are not the assistant's, and model errors", () => {
  test("a message start or end of another role changes nothing", () => {
    const { reply } = run([
      [5, { type: "message_start", message: { role: "user", content: [{ type: "text", text: "hi" }] } }],
      [6, { type: "message_end", message: { role: "toolResult", content: [{ type: "text", text: "x" }] } }],
      [7, { type: "agent_end" }],
    ]);
    expect(reply).toEqual(reply0());
  });

  test("the message start is copied: later updates do not reach the event's own parts list", () => {
    const parts = [{ type: "text" as const, text: "a" }];
    const { reply } = run([[0, { type: "message_start", message: assistant({ content: parts }) }], [1, update("text_start", 1)]]);
    expect(parts).toHaveLength(1);
    expect(reply.messages[0].content).toHaveLength(2);
  });

  test.each([
    ["with its message", { errorMessage: "context too long" }, "context too long"],
    ["without one", {}, "The model stopped with an error"],
  ])("stop reason error %s fails the reply, keeping its text", (_name, members, error) => {
    const { reply } = run([
      [0, start()],
      [1, { type: "message_end", message: assistant({ content: [{ type: "text", text: "Part" }], stopReason: "error", ...members }) }],
    ]);
    expect(reply).toMatchObject({ state: "failed", error, text: "Part" });
  });
});

describe("events the daemon got wrong", () => {
  const text = (value: string) => ({ type: "text", text: value });
  // Each row: events after a message start with one text part "ok"; the reply must still read "ok".
  const rows: Array<[string, unknown[]]> = [
    ["a tool result whose content is not a list", [{ type: "tool_execution_end", toolCallId: "t", result: { content: 5 } }]],
    ["a tool result that is text", [{ type: "tool_execution_end", toolCallId: "t", result: "done" }]],
    ["null and text parts in a message end", [{ type: "message_end", message: assistant({ content: [null, 7, text("ok")] as never }) }]],
    ["a content event far past the message's parts", [update("text_start", 1e9), update("text_delta", 1e9, { delta: "x" })]],
    ["a content index that is not a whole number", [update("text_start", 1.5), update("text_start", -1), update("text_start", "2" as never)]],
    ["null, text and a list as events", [null, "message_start", [start()]]],
    ["a content event that is not a record", [{ type: "message_update", assistantMessageEvent: "text_delta" }]],
    ["a tool call end whose call is a list", [update("toolcall_end", 1, { toolCall: ["x"] })]],
  ];
  test.each(rows)("%s: nothing throws, the text stays", (_name, events) => {
    const into = reply0();
    applyAgentEvent(into, start(), 0);
    applyAgentEvent(into, update("text_start", 0), 0);
    applyAgentEvent(into, update("text_delta", 0, { delta: "ok" }), 0);
    for (const event of events) expect(() => applyAgentEvent(into, event as AgentEvent, 1)).not.toThrow();
    expect(into.text).toBe("ok");
    expect(into.messages[0].content.length).toBeLessThan(1_000);
  });

  test("an error message that is not text fails the reply with the plain model error", () => {
    const { reply } = run([[0, start()], [1, { type: "message_end", message: assistant({ stopReason: "error", errorMessage: { code: 5 } as never }) }]]);
    expect(reply).toMatchObject({ state: "failed", error: "The model stopped with an error" });
  });
});
