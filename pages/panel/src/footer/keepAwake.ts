// What the footer's Stay Awake button and menu show, read from the mirrored record.
import type { AwakeRecord } from "../lib/awake";

export type AwakeMode = "running" | "paused" | "none";

export interface AwakeChoice {
  label: string;
  /** Sent with `awake_start`; null keeps awake until turned off. */
  seconds: number | null;
}

export const awakeChoices: readonly AwakeChoice[] = [
  { label: "15 minutes", seconds: 900 },
  { label: "30 minutes", seconds: 1800 },
  { label: "1 hour", seconds: 3600 },
  { label: "2 hours", seconds: 7200 },
  { label: "4 hours", seconds: 14400 },
  { label: "Indefinitely", seconds: null },
];

export const AWAKE_RULE = "Works when plugged in or above 10% battery.";

export function awakeMode(record: AwakeRecord): AwakeMode {
  if (record.paused) return "paused";
  return record.active ? "running" : "none";
}

const two = (n: number) => String(n).padStart(2, "0");

/** 1:05:09 from an hour on, 05:09 below it. */
export function formatClock(seconds: number): string {
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}

/**
 * The button's clock at `now` (milliseconds since 1970): the frozen time while paused, the time
 * left of a chosen length, or the time since an open-ended start; never below zero.
 */
export function clockText(record: AwakeRecord, now: number): string {
  if (record.paused) return record.frozen === null ? "" : formatClock(Math.round(record.frozen / 1000));
  if (record.until !== null) return formatClock(Math.max(0, Math.ceil((record.until - now) / 1000)));
  if (record.since !== null) return formatClock(Math.max(0, Math.floor((now - record.since) / 1000)));
  return "";
}

/** Why the durations are disabled, or when they are offered. */
export function powerNote(record: AwakeRecord): string {
  const percent = record.power.batteryPercent;
  if (!record.available && percent !== null) return `${percent}% battery · Connect a charger to enable`;
  return "Available when plugged in or battery is above 10%";
}

/** What went wrong with keeping the lid closed, while running. */
export function lidNote(record: AwakeRecord): string | null {
  if (awakeMode(record) !== "running") return null;
  if (record.lid === "refused") return "Closing the lid will still sleep this Mac · Reinstall Vemlo to fix";
  if (record.lid === "cleared") return "Closing the lid will sleep this Mac · sleep was turned back on";
  return null;
}

export function heatNote(record: AwakeRecord): string | null {
  return record.lidOffered ? "Stays awake with the lid closed, so it can get hot in a bag for long periods." : null;
}

/** The menu's warning line: the lid's trouble first, else why nothing can be started. */
export function menuAlert(record: AwakeRecord): string | null {
  return lidNote(record) ?? (record.available ? null : powerNote(record));
}
