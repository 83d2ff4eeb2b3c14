// The chats list as the native side mirrors it ("sessions://state" / `sessions_state`).
import { Mirror } from "@vemlo/shared/mirror";

export interface ChatSession {
  id: string;
  name: string;
  /** Milliseconds since 1970. */
  createdAt: number;
}

export type SessionsRecord = { state: "unknown" } | { state: "ready"; sessions: ChatSession[] };

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const sessionsState = new Mirror<SessionsRecord>("sessions://state", "sessions_state", { state: "unknown" });
