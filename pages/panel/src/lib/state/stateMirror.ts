// The panel's seven native records, kept live for as long as the panel's frame is mounted. Each
// subscription starts at once, without waiting for the others: one slow listen must not hold up
// the rest of the page.
import type { Stop } from "@vemlo/shared/bridge";
import { awakeState } from "../awake";
import { daemonHealth } from "../health";
import { accountState } from "./account";
import { atprotoState } from "./atproto";
import { inferenceState } from "./inference";
import { remoteState } from "./remote";
import { sessionsState } from "./sessions";

/** In the order they are subscribed to. */
export const STORES = [
  daemonHealth,
  inferenceState,
  accountState,
  atprotoState,
  sessionsState,
  remoteState,
  awakeState,
] as const;

/** Starts every subscription; the answer stops them all, and nothing is stored after it. */
export function StateMirror(): Stop {
  const stops = STORES.map((store) => store.watch());
  return () => {
    for (const stop of stops) stop();
  };
}
