// The AT Protocol identity as the native side mirrors it ("atproto://state" / `atproto_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, oneOf, text } from "@vemlo/shared/shape";

export type AtprotoRecord =
  | { state: "unknown" }
  | { state: "none" }
  /** A sign-in waits for the browser. */
  | { state: "pending"; handle: string }
  | {
      state: "session";
      handle: string;
      did: string;
      /** The last three come from the public profile: null until it has been read. */
      displayName: string | null;
      /** A data URL. */
      avatar: string | null;
      pds: string | null;
    };

/** The record as the page can show it; null for one without a known state. */
export function readAtproto(raw: unknown): AtprotoRecord | null {
  const record = fields(raw);
  const state = oneOf(record?.state, ["unknown", "none", "pending", "session"] as const);
  const handle = text(record?.handle) ?? "";
  switch (state) {
    case "pending":
      return { state, handle };
    case "session":
      return {
        state,
        handle,
        did: text(record?.did) ?? "",
        displayName: text(record?.displayName),
        avatar: text(record?.avatar),
        pds: text(record?.pds),
      };
    default:
      return state && { state };
  }
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const atprotoState = new Mirror<AtprotoRecord>("atproto://state", "atproto_state", { state: "unknown" }, readAtproto);
