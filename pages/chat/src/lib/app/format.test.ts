import { afterEach, expect, test, vi } from "vitest";
import { formatSize, formatVram, isMac, percentDone, shortcutLabel, timeLeft } from "./format";

test("formatSize", () => {
  const cases: Array<[number | undefined, string]> = [
    [0, "0 GB"],
    [undefined, "0 GB"],
    [1, "1 MB"],
    [999_499_999, "999 MB"],
    [999_999_999, "1000 MB"],
    [1_000_000_000, "1.0 GB"],
    [1_500_000_000, "1.5 GB"],
  ];
  for (const [bytes, text] of cases) expect(formatSize(bytes), String(bytes)).toBe(text);
});

test("timeLeft", () => {
  const cases: Array<[number, number, number, string]> = [
    [0, 3_600, 1, "1 h 0 min left"],
    [0, 90, 1, "1 min 30 s left"],
    [0, 59, 1, "59 s left"],
    [10, 100, 0, ""],
    [0, 7_322, 1, "2 h 2 min left"],
    // Rates a daemon got wrong show no time at all; more done than total is no time left.
    [10, 100, -5, ""],
    [10, 100, Number.NaN, ""],
    [10, 100, Number.POSITIVE_INFINITY, ""],
    [150, 100, 10, "0 s left"],
  ];
  for (const [done, total, rate, text] of cases) expect(timeLeft(done, total, rate)).toBe(text);
});

test("percentDone stays within 0-100", () => {
  const cases: Array<[number, number | null | undefined, number]> = [
    [1, 3, 33],
    [5, 0, 0],
    [5, null, 0],
    [3, 3, 100],
    [2_999, 3_000, 99],
    [7_000, 3_000, 100],
    [-10, 3_000, 0],
    [5, -3, 0],
    [Number.NaN, 100, 0],
  ];
  for (const [done, total, percent] of cases) expect(percentDone(done, total), `${done}/${total}`).toBe(percent);
});

test("formatVram", () => {
  expect(formatVram(8_589_934_592)).toBe("8 GB");
  expect(formatVram(12 * 2 ** 30)).toBe("12 GB");
});

test("shortcutLabel and isMac", () => {
  expect(shortcutLabel("O", true, true)).toBe("⇧ ⌘ O");
  expect(shortcutLabel("K", false, true)).toBe("⌘ K");
  expect(shortcutLabel("O", true, false)).toBe("Ctrl+Shift+O");
  expect(shortcutLabel("K", false, false)).toBe("Ctrl+K");
});

afterEach(() => {
  vi.unstubAllGlobals();
});

test("isMac reads the platform, else the user agent", () => {
  const cases: Array<[string, string, boolean]> = [
    ["MacIntel", "", true],
    ["iPhone", "", true],
    ["Linux x86_64", "Mozilla/5.0 (Macintosh)", false],
    ["", "Mozilla/5.0 (iPad; CPU OS 17_0)", true],
    ["", "Mozilla/5.0 (X11; Linux x86_64)", false],
  ];
  for (const [platform, userAgent, mac] of cases) {
    vi.stubGlobal("navigator", { platform, userAgent });
    expect(isMac(), platform || userAgent).toBe(mac);
    expect(shortcutLabel("O", true)).toBe(mac ? "⇧ ⌘ O" : "Ctrl+Shift+O");
  }
});
