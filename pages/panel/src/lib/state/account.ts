// The daemon's local account as the native side mirrors it ("account://state" / `account_state`).
import { Mirror } from "@vemlo/shared/mirror";

export type AccountRecord =
  | { state: "unknown" }
  | { state: "none" }
  /** `did` is never empty; `nickname` may be. */
  | { state: "local"; did: string; nickname: string };

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const accountState = new Mirror<AccountRecord>("account://state", "account_state", { state: "unknown" });
