// The chats list as the native side mirrors it ("sessions://state" / `sessions_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { entries, fields, number, oneOf, text } from "@vemlo/shared/shape";

export interface ChatSession {
  id: string;
  name: string;
  /** Milliseconds since 1970. */
  createdAt: number;
}

export type SessionsRecord = { state: "unknown" } | { state: "ready"; sessions: ChatSession[] };

// The largest time a Date holds, in milliseconds either side of 1970.
const MAX_TIME = 8.64e15;

/** A chat the page can show and open: an id, a name and a time; anything else is left out. */
function readSession(raw: unknown): ChatSession | null {
  const session = fields(raw);
  const id = text(session?.id);
  const name = text(session?.name);
  const createdAt = number(session?.createdAt);
  // A time no date can hold would show as "Invalid Date".
  const dated = createdAt !== null && Math.abs(createdAt) <= MAX_TIME;
  return id && name !== null && dated ? { id, name, createdAt } : null;
}

/**
 * The record as the page can show it; null for one without a known state, or ready without a
 * list. The list keeps its order and the chats it can show, each id once.
 */
export function readSessions(raw: unknown): SessionsRecord | null {
  const record = fields(raw);
  const state = oneOf(record?.state, ["unknown", "ready"] as const);
  if (state !== "ready") return state && { state };
  if (!Array.isArray(record?.sessions)) return null;
  return { state, sessions: entries(record.sessions, readSession, (s) => s.id) };
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const sessionsState = new Mirror<SessionsRecord>("sessions://state", "sessions_state", { state: "unknown" }, readSessions);
