// The daemon's health as the native side mirrors it ("daemon://health" / `daemon_health`).
import { mirror } from "./mirror";
import type { Stop } from "./shell";

export type Health =
  | { state: "starting" }
  | { state: "up"; version: string }
  | { state: "down"; reason: string };

// Same as the native side's first record, so the page looks alike before the snapshot lands.
export const daemonHealth = $state<{ value: Health }>({ value: { state: "starting" } });

/** Starts mirroring; `settled` runs once the first snapshot has been dealt with. */
export function watchHealth(settled?: () => void): Stop {
  return mirror<Health>(
    "daemon://health",
    "daemon_health",
    (record) => {
      daemonHealth.value = record;
    },
    settled,
  );
}

/** One line of status: the version while up, why while down. */
export function healthNote(health: Health): string {
  switch (health.state) {
    case "up":
      return health.version;
    case "down":
      return health.reason;
    default:
      return "Connecting";
  }
}
