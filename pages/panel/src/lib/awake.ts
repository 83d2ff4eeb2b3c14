// Stay Awake as the native side mirrors it ("awake://state" / `awake_state`).
import { Mirror } from "@vemlo/shared/mirror";
import { fields, flag, number, oneOf } from "@vemlo/shared/shape";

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

/**
 * The record as the page can show it; null for anything but an object. A member of the wrong type
 * reads as the idle record's: a flag as false, a time as missing.
 */
export function readAwake(raw: unknown): AwakeRecord | null {
  const record = fields(raw);
  if (!record) return null;
  const power = fields(record.power);
  return {
    active: flag(record.active) ?? false,
    paused: flag(record.paused) ?? false,
    since: number(record.since),
    until: number(record.until),
    frozen: number(record.frozen),
    power: { pluggedIn: flag(power?.pluggedIn) ?? false, batteryPercent: number(power?.batteryPercent) },
    available: flag(record.available) ?? false,
    lid: oneOf(record.lid, ["held", "refused", "cleared"] as const),
    lidOffered: flag(record.lidOffered) ?? false,
  };
}

// Starts as the native side's first record, so the page looks alike before the snapshot lands.
export const awakeState = new Mirror<AwakeRecord>("awake://state", "awake_state", AWAKE_IDLE, readAwake);
