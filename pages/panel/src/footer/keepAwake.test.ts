import { describe, expect, test } from "vitest";
import { AWAKE_IDLE, type AwakeRecord } from "../lib/awake";
import { awakeMode, clockText, formatClock, heatNote, lidNote, menuAlert, powerNote } from "./keepAwake";

const NOW = Date.UTC(2026, 0, 1, 12);

const record = (changes: Partial<AwakeRecord> = {}): AwakeRecord => ({ ...AWAKE_IDLE, available: true, ...changes });

const running = (changes: Partial<AwakeRecord> = {}) => record({ active: true, ...changes });
const paused = (changes: Partial<AwakeRecord> = {}) => record({ active: true, paused: true, ...changes });

test("formatClock: minutes and seconds below an hour, unpadded hours from one on", () => {
  const cases: Array<[number, string]> = [
    [0, "00:00"],
    [59, "00:59"],
    [61, "01:01"],
    [3599, "59:59"],
    [3600, "1:00:00"],
    [3909, "1:05:09"],
    [14400, "4:00:00"],
    [36000, "10:00:00"],
  ];
  for (const [seconds, text] of cases) expect(formatClock(seconds), `${seconds}`).toBe(text);
});

describe("clockText", () => {
  const cases: Array<[string, AwakeRecord, string]> = [
    ["paused, frozen 61 s", paused({ frozen: 61_000 }), "01:01"],
    ["paused, frozen rounds to the nearest second", paused({ frozen: 61_600 }), "01:02"],
    ["paused, nothing frozen", paused({ frozen: null }), ""],
    // The frozen time wins over a stale since or until while paused.
    ["paused with a since", paused({ frozen: 5_000, since: NOW - 3_600_000 }), "00:05"],
    ["a chosen length just begun", running({ until: NOW + 14_400_000 }), "4:00:00"],
    ["a chosen length, a moment in", running({ until: NOW + 14_400_000 - 1_000 }), "3:59:59"],
    ["time left rounds up", running({ until: NOW + 3_599_001 }), "1:00:00"],
    ["under an hour left", running({ until: NOW + 3_599_000 }), "59:59"],
    ["until already past", running({ until: NOW - 5_000 }), "00:00"],
    ["indefinitely, just begun", running({ since: NOW }), "00:00"],
    ["indefinitely, since an hour ago", running({ since: NOW - 3_600_000 }), "1:00:00"],
    ["time elapsed rounds down", running({ since: NOW - 1_999 }), "00:01"],
    ["since in the future (clock skew)", running({ since: NOW + 5_000 }), "00:00"],
    ["until wins over since", running({ since: NOW - 60_000, until: NOW + 60_000 }), "01:00"],
    ["running without since or until", running(), ""],
  ];
  test.each(cases)("%s", (_, given, text) => expect(clockText(given, NOW)).toBe(text));
});

test("awakeMode: paused before running, running only while active", () => {
  const cases: Array<[AwakeRecord, string]> = [
    [record(), "none"],
    [running(), "running"],
    [paused(), "paused"],
    [record({ paused: true }), "paused"],
  ];
  for (const [given, mode] of cases) expect(awakeMode(given)).toBe(mode);
});

test("powerNote: the battery reading only while unavailable and read", () => {
  const generic = "Available when plugged in or battery is above 10%";
  const cases: Array<[Partial<AwakeRecord>, string]> = [
    [{ available: false, power: { pluggedIn: false, batteryPercent: 8 } }, "8% battery · Connect a charger to enable"],
    [{ available: false, power: { pluggedIn: false, batteryPercent: 0 } }, "0% battery · Connect a charger to enable"],
    [{ available: false, power: { pluggedIn: false, batteryPercent: null } }, generic],
    [{ available: true, power: { pluggedIn: false, batteryPercent: 55 } }, generic],
    [{ available: true, power: { pluggedIn: true, batteryPercent: null } }, generic],
  ];
  for (const [changes, note] of cases) expect(powerNote(record(changes))).toBe(note);
});

test("lidNote: only while running, one sentence per trouble", () => {
  const refused = "Closing the lid will still sleep this Mac · Reinstall Vemlo to fix";
  const cleared = "Closing the lid will sleep this Mac · sleep was turned back on";
  const cases: Array<[AwakeRecord, string | null]> = [
    [running({ lid: "refused" }), refused],
    [running({ lid: "cleared" }), cleared],
    [running({ lid: "held" }), null],
    [running({ lid: null }), null],
    [paused({ lid: "refused" }), null],
    [record({ lid: "cleared" }), null],
  ];
  for (const [given, note] of cases) expect(lidNote(given), JSON.stringify(given.lid)).toBe(note);
});

test("heatNote: only while the lid hold is offered", () => {
  const cases: Array<[boolean, string | null]> = [
    [true, "Stays awake with the lid closed, so it can get hot in a bag for long periods."],
    [false, null],
  ];
  for (const [lidOffered, note] of cases) expect(heatNote(record({ lidOffered }))).toBe(note);
});

test("the menu's warning: the lid first, even while available; the power note while unavailable", () => {
  const low = { available: false, power: { pluggedIn: false, batteryPercent: 8 } };
  const cases: Array<[AwakeRecord, string | null]> = [
    [running({ lid: "refused" }), "Closing the lid will still sleep this Mac · Reinstall Vemlo to fix"],
    [running({ lid: "cleared", ...low }), "Closing the lid will sleep this Mac · sleep was turned back on"],
    [paused({ lid: "refused", ...low }), "8% battery · Connect a charger to enable"],
    [record(low), "8% battery · Connect a charger to enable"],
    [record({ available: false }), "Available when plugged in or battery is above 10%"],
    [running(), null],
  ];
  for (const [given, note] of cases) expect(menuAlert(given)).toBe(note);
});
