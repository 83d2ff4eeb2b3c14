// The AT Protocol identity as the native side mirrors it ("atproto://state" / `atproto_state`).
import { Mirror } from "@vemlo/shared/mirror";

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

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const atprotoState = new Mirror<AtprotoRecord>("atproto://state", "atproto_state", { state: "unknown" });
