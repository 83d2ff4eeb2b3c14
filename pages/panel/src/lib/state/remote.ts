// Remote sharing as the native side mirrors it ("remote://state" / `remote_state`).
import { Mirror } from "@vemlo/shared/mirror";

export type RemoteRecord = { state: "unknown" } | { state: "off" } | { state: "sharing"; ticket: string };

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const remoteState = new Mirror<RemoteRecord>("remote://state", "remote_state", { state: "unknown" });
