// Stay Awake as the native side mirrors it ("awake://state" / `awake_state`).
import { Mirror } from "@vemlo/shared/mirror";

export interface AwakeRecord {
  active: boolean;
  paused: boolean;
  /** Wall-clock milliseconds: when an open-ended session began, less its paused time. */
  since: number | null;
  /** Wall-clock milliseconds: when a session of chosen length ends. */
  until: number | null;
  /** While paused, in whole seconds' milliseconds: the time left of a chosen length, else the time run. */
  frozen: number | null;
  power: { pluggedIn: boolean; batteryPercent: number | null };
  available: boolean;
  lid: "held" | "refused" | "cleared" | null;
  lidOffered: boolean;
}

// The native side's first record, held until the first pass.
export const AWAKE_IDLE: AwakeRecord = {
  active: false,
  paused: false,
  since: null,
  until: null,
  frozen: null,
  power: { pluggedIn: false, batteryPercent: null },
  available: false,
  lid: null,
  lidOffered: false,
};

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const awakeState = new Mirror<AwakeRecord>("awake://state", "awake_state", AWAKE_IDLE);
