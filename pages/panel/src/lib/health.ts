// The daemon's health as the native side mirrors it ("daemon://health" / `daemon_health`).
import { Mirror } from "@vemlo/shared/mirror";

export type Health =
  | { state: "starting" }
  | { state: "up"; version: string }
  | { state: "down"; reason: string };

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const daemonHealth = new Mirror<Health>("daemon://health", "daemon_health", { state: "starting" });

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
