// What a reply shows, as plain data: the texts of its summaries and the list of its parts. The
// parts are described afresh after each change of the reply, but a part that did not change keeps
// its old description, so the view of a streamed reply redraws only the part that grew.
import { partKey, type ReplyTurn } from "./turns";

/** "a moment" under a second, else the whole seconds, rounded, with "s". */
export function shortDuration(ms: number): string {
  if (!Number.isFinite(ms) || ms < 1_000) return "a moment";
  return `${Math.round(ms / 1_000)}s`;
}

/** The time from `since` to `now`: "59s" under a minute, else "1m 5s"; never below "0s". */
export function elapsedText(since: number, now: number): string {
  const seconds = Number.isFinite(since) && Number.isFinite(now) ? Math.max(0, Math.floor((now - since) / 1_000)) : 0;
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
}

function asText(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** A tool call's arguments on one line: an object's member values, else the value itself. */
export function argsSummary(args: unknown): string {
  const values = typeof args === "object" && args !== null ? Object.values(args) : [args];
  return values.map(asText).join(" ");
}

/** The arguments in full, indented by two blanks. */
export function argsJson(args: unknown): string {
  try {
    return JSON.stringify(args, null, 2) ?? String(args);
  } catch {
    return String(args);
  }
}

export interface ReasoningView {
  kind: "reasoning";
  key: string;
  thinking: string;
  /** When its reasoning began, and how long it took once it ended. */
  start?: number;
  ms?: number;
  live: boolean;
}

export interface ToolView {
  kind: "tool";
  key: string;
  name: string;
  args: unknown;
  /** The run of this call, when one started. */
  run?: "running" | "done" | "failed";
  output: string;
}

export interface TextView {
  kind: "text";
  key: string;
  text: string;
}

export type PartView = ReasoningView | ToolView | TextView;

/** The part whose reasoning is streaming now, if any. */
export function liveReasoningKey(reply: ReplyTurn): string | null {
  const messages = reply.messages;
  if (reply.state !== "streaming" || reply.phase !== "reasoning" || !messages || messages.length === 0) return null;
  const last = messages.length - 1;
  const content = messages[last]?.content;
  if (!Array.isArray(content) || content.length === 0) return null;
  return partKey(last, content.length - 1);
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

function describe(reply: ReplyTurn, key: string, part: Record<string, unknown>, live: string | null): PartView | null {
  switch (part.type) {
    case "thinking": {
      if (typeof part.thinking !== "string" || part.thinking.trim() === "") return null;
      const thought = reply.thought?.[key];
      return {
        kind: "reasoning",
        key,
        thinking: part.thinking,
        start: typeof thought?.start === "number" ? thought.start : undefined,
        ms: typeof thought?.ms === "number" ? thought.ms : undefined,
        live: key === live,
      };
    }
    case "toolCall": {
      const id = typeof part.id === "string" ? part.id : "";
      const run = id !== "" && reply.tools && Object.hasOwn(reply.tools, id) ? reply.tools[id] : undefined;
      return {
        kind: "tool",
        key,
        name: typeof part.name === "string" ? part.name : "",
        args: part.arguments ?? {},
        run: isRecord(run) ? (run.failed === true ? "failed" : run.done === true ? "done" : "running") : undefined,
        output: isRecord(run) && typeof run.output === "string" ? run.output : "",
      };
    }
    case "text":
      return typeof part.text === "string" && part.text !== "" ? { kind: "text", key, text: part.text } : null;
    default:
      return null;
  }
}

function same(a: PartView, b: PartView): boolean {
  const left = a as unknown as Record<string, unknown>;
  const right = b as unknown as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => Object.is(left[key], right[key]));
}

/**
 * The parts a live reply shows, in order; none for a loaded reply. A description equal to one in
 * `previous` (the last answer) is that same object. Anything the daemon sent that is not a part
 * (null, a wrong type) is skipped, so one bad entry never hides the rest.
 */
export function describeParts(reply: ReplyTurn, previous: readonly PartView[] = []): PartView[] {
  const messages = reply.messages;
  if (!Array.isArray(messages)) return [];
  const before = new Map(previous.map((view) => [view.key, view]));
  const live = liveReasoningKey(reply);
  const views: PartView[] = [];
  messages.forEach((message, messageIndex) => {
    const content = isRecord(message) ? message.content : undefined;
    if (!Array.isArray(content)) return;
    content.forEach((part: unknown, partIndex) => {
      if (!isRecord(part)) return;
      const key = partKey(messageIndex, partIndex);
      const view = describe(reply, key, part, live);
      if (!view) return;
      const old = before.get(key);
      views.push(old && same(old, view) ? old : view);
    });
  });
  return views;
}
