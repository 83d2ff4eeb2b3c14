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
  ];
  for (const [done, total, rate, text] of cases) expect(timeLeft(done, total, rate)).toBe(text);
});

test("percentDone, formatVram", () => {
  expect(percentDone(1, 3)).toBe(33);
  expect(percentDone(5, 0)).toBe(0);
  expect(percentDone(3, 3)).toBe(100);
  expect(formatVram(8_589_934_592)).toBe("8 GB");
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
