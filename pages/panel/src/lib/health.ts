// The daemon's health as the native side mirrors it ("daemon://health" / `daemon_health`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, oneOf, text } from "@vemlo/shared/shape";

export type Health =
  | { state: "starting" }
  | { state: "up"; version: string }
  | { state: "down"; reason: string };

/** The record as the page can show it; null for one without a known state. */
export function readHealth(raw: unknown): Health | null {
  const record = fields(raw);
  switch (oneOf(record?.state, ["starting", "up", "down"] as const)) {
    case "starting":
      return { state: "starting" };
    case "up":
      return { state: "up", version: text(record?.version) ?? "" };
    case "down":
      return { state: "down", reason: text(record?.reason) ?? "" };
    default:
      return null;
  }
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const daemonHealth = new Mirror<Health>("daemon://health", "daemon_health", { state: "starting" }, readHealth);
