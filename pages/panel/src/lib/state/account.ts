// The daemon's local account as the native side mirrors it ("account://state" / `account_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, oneOf, text } from "@vemlo/shared/shape";

export type AccountRecord =
  | { state: "unknown" }
  | { state: "none" }
  /** `did` is never empty; `nickname` may be. */
  | { state: "local"; did: string; nickname: string };

/** The record as the page can show it; null for one without a known state or a local one without its id. */
export function readAccount(raw: unknown): AccountRecord | null {
  const record = fields(raw);
  const state = oneOf(record?.state, ["unknown", "none", "local"] as const);
  if (state !== "local") return state && { state };
  const did = text(record?.did);
  return did ? { state, did, nickname: text(record?.nickname) ?? "" } : null;
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const accountState = new Mirror<AccountRecord>("account://state", "account_state", { state: "unknown" }, readAccount);
