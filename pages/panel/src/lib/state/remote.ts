// Remote sharing as the native side mirrors it ("remote://state" / `remote_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, oneOf, text } from "@vemlo/shared/shape";

export type RemoteRecord = { state: "unknown" } | { state: "off" } | { state: "sharing"; ticket: string };

/** The record as the page can show it; null for one without a known state. */
export function readRemote(raw: unknown): RemoteRecord | null {
  const record = fields(raw);
  const state = oneOf(record?.state, ["unknown", "off", "sharing"] as const);
  return state === "sharing" ? { state, ticket: text(record?.ticket) ?? "" } : state && { state };
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const remoteState = new Mirror<RemoteRecord>("remote://state", "remote_state", { state: "unknown" }, readRemote);
