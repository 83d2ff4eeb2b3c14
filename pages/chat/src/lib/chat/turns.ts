// The turns of a conversation as data, and the folding of the agent's events into a growing reply.
// Every change is made in place on the reply it is given. A live reply is reactive only in the
// members the view shows, so a change redraws that reply alone, never the list around it.

export interface ThinkingPart {
  type: "thinking";
  thinking: string;
}

export interface TextPart {
  type: "text";
  text: string;
}

export interface ToolCallPart {
  type: "toolCall";
  id: string;
  name: string;
  arguments: Record<string, unknown>;
}

export type ContentPart = ThinkingPart | TextPart | ToolCallPart;

/** An assistant message as the agent sends it; members not named here are carried along. */
export interface AgentMessage {
  role: string;
  content: ContentPart[];
  stopReason?: string;
  errorMessage?: string;
  [member: string]: unknown;
}

export interface ToolRun {
  done: boolean;
  failed: boolean;
  output: string;
}

export interface Thought {
  start: number;
  ms?: number;
}

export type ReplyState = "streaming" | "done" | "stopped" | "failed";
export type ReplyPhase = "waiting" | "reasoning" | "writing" | "tool";

export interface UserTurn {
  role: "user";
  text: string;
  state?: "done";
}

/** A reply; `messages` and the members after it exist only for a reply received on this page. */
export interface ReplyTurn {
  role: string;
  text: string;
  state: ReplyState;
  error?: string;
  messages?: AgentMessage[];
  tools?: Record<string, ToolRun>;
  phase?: ReplyPhase;
  since?: number;
  thought?: Record<string, Thought>;
  /** Raised after events change `messages`, `tools` or `thought`, which are not watched themselves. */
  revision?: number;
}

export type Turn = UserTurn | ReplyTurn;

/** A live reply: one with all the members a received reply carries. */
export type LiveReply = ReplyTurn & Required<Pick<ReplyTurn, "messages" | "tools" | "phase" | "since">>;

export interface ContentEvent {
  type?: string;
  contentIndex?: number;
  delta?: unknown;
  content?: unknown;
  toolCall?: unknown;
}

export interface AgentEvent {
  type?: string;
  message?: unknown;
  assistantMessageEvent?: ContentEvent;
  toolCallId?: string;
  isError?: boolean;
  result?: { content?: ContentPart[] } | null;
}

export const MODEL_ERROR = "The model stopped with an error";

export function isReply(turn: Turn): turn is ReplyTurn {
  return turn.role !== "user";
}

/** Names one content part of a live reply: message index, colon, part index. */
export function partKey(messageIndex: number, contentIndex: number): string {
  return `${messageIndex}:${contentIndex}`;
}

export function textOf(parts: readonly ContentPart[] | null | undefined): string {
  if (!Array.isArray(parts)) return "";
  let text = "";
  for (const part of parts) if (part?.type === "text" && typeof part.text === "string") text += part.text;
  return text;
}

/** The texts of the reply's messages, blank line between. Run on every streamed event. */
export function replyText(reply: Pick<ReplyTurn, "messages">): string {
  // One text (the usual reply) is that very string, not a copy: a long chat keeps every reply's.
  let text = "";
  for (const message of reply.messages ?? []) {
    const more = textOf(message.content);
    if (more !== "") text = text === "" ? more : `${text}\n\n${more}`;
  }
  return text;
}

/** `since` marks the start of the current phase, so it moves only when the phase does. */
export function setPhase(reply: ReplyTurn, phase: ReplyPhase, now: number): void {
  if (reply.phase === phase) return;
  reply.since = now;
  reply.phase = phase;
}

function isAssistant(message: unknown): message is AgentMessage {
  return typeof message === "object" && message !== null && (message as { role?: unknown }).role === "assistant";
}

// More parts than any message holds: an index past this would leave a list of holes that every
// redraw of the reply walks through.
export const MAX_PARTS = 512;

// A part index that is not one would write a stray member onto the content list.
function isPartIndex(index: unknown): index is number {
  return typeof index === "number" && Number.isInteger(index) && index >= 0 && index < MAX_PARTS;
}

/** One change of one content part of `message`. */
export function applyContentEvent(message: AgentMessage, event: ContentEvent): void {
  const index = event.contentIndex;
  if (!isPartIndex(index)) return;
  const content = message.content;
  const part = content[index] as ContentPart | undefined;
  const { delta, content: whole } = event;
  switch (event.type) {
    case "thinking_start":
      content[index] = { type: "thinking", thinking: "" };
      break;
    case "thinking_delta":
      if (part?.type === "thinking" && typeof delta === "string") part.thinking += delta;
      break;
    case "thinking_end":
      // The same text stays the string built, which the reply's view holds already.
      if (part?.type === "thinking" && typeof whole === "string" && part.thinking !== whole) part.thinking = whole;
      break;
    case "text_start":
      content[index] = { type: "text", text: "" };
      break;
    case "text_delta":
      // A delta without text must not append "undefined".
      if (part?.type === "text" && typeof delta === "string") part.text += delta;
      break;
    case "text_end":
      if (part?.type === "text" && typeof whole === "string" && part.text !== whole) part.text = whole;
      break;
    case "toolcall_start":
      content[index] = { type: "toolCall", id: "", name: "", arguments: {} };
      break;
    case "toolcall_end":
      if (typeof event.toolCall === "object" && event.toolCall !== null) content[index] = event.toolCall as ToolCallPart;
      break;
  }
}

// The run is the reply's own member whatever the daemon named the call: an id such as "__proto__"
// assigned plainly would swap the object's prototype instead.
function setRun(reply: LiveReply, id: unknown, run: ToolRun): void {
  Object.defineProperty(reply.tools, String(id), { value: run, enumerable: true, writable: true, configurable: true });
}

// The whole message at its end repeats the texts its deltas built. Where a text is the same, the
// one built stays: the reply's shown text is that very string, and a long chat keeps every reply.
function keepBuilt(built: AgentMessage, whole: AgentMessage): void {
  whole.content.forEach((part: unknown, index) => {
    const before: unknown = built.content[index];
    if (typeof part !== "object" || part === null || typeof before !== "object" || before === null) return;
    const [now, then] = [part as Record<string, unknown>, before as Record<string, unknown>];
    if (now.type !== then.type) return;
    for (const member of ["text", "thinking"]) {
      if (typeof now[member] === "string" && now[member] === then[member]) now[member] = then[member];
    }
  });
}

/** Folds one agent event into `reply`, in place. */
export function applyAgentEvent(reply: LiveReply, event: AgentEvent | null, now: number = Date.now()): void {
  if (typeof event !== "object" || event === null) return;
  switch (event.type) {
    case "message_start": {
      if (!isAssistant(event.message)) return;
      const parts = Array.isArray(event.message.content) ? event.message.content : [];
      reply.messages.push({ ...event.message, content: [...parts] });
      setPhase(reply, "waiting", now);
      return;
    }
    case "message_update": {
      const index = reply.messages.length - 1;
      const change = event.assistantMessageEvent;
      if (index < 0 || typeof change !== "object" || change === null || !isPartIndex(change.contentIndex)) return;
      applyContentEvent(reply.messages[index], change);
      const key = partKey(index, change.contentIndex);
      const type = change.type ?? "";
      if (type === "thinking_start") {
        reply.thought ??= {};
        reply.thought[key] = { start: now };
        setPhase(reply, "reasoning", now);
      } else if (type === "thinking_end") {
        const thought = reply.thought?.[key];
        if (thought) thought.ms = now - thought.start;
      } else if (type.startsWith("text_")) setPhase(reply, "writing", now);
      else if (type.startsWith("toolcall_")) setPhase(reply, "tool", now);
      reply.text = replyText(reply);
      return;
    }
    case "message_end": {
      const message = event.message;
      if (!isAssistant(message)) return;
      if (!Array.isArray(message.content)) message.content = [];
      if (reply.messages.length > 0) {
        keepBuilt(reply.messages[reply.messages.length - 1], message);
        reply.messages[reply.messages.length - 1] = message;
      } else reply.messages.push(message);
      reply.text = replyText(reply);
      if (message.stopReason === "error") {
        reply.state = "failed";
        reply.error = typeof message.errorMessage === "string" && message.errorMessage !== "" ? message.errorMessage : MODEL_ERROR;
      }
      return;
    }
    case "tool_execution_start":
      setRun(reply, event.toolCallId, { done: false, failed: false, output: "" });
      setPhase(reply, "tool", now);
      return;
    case "tool_execution_end":
      setRun(reply, event.toolCallId, {
        done: true,
        failed: event.isError === true,
        output: textOf(event.result?.content ?? []),
      });
      setPhase(reply, "waiting", now);
      return;
  }
}
