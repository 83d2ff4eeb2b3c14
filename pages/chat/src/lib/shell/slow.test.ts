import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { SLOW_MS, watchSlow } from "./slow";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

test("starting turns slow after 15 s and not a moment before", () => {
  const seen: boolean[] = [];
  watchSlow("starting", (slow) => seen.push(slow));
  expect(seen).toEqual([false]);
  vi.advanceTimersByTime(SLOW_MS - 1);
  expect(seen).toEqual([false]);
  vi.advanceTimersByTime(1);
  expect(seen).toEqual([false, true]);
  expect(SLOW_MS).toBe(15_000);
});

test("leaving the phase cancels the timer; coming back starts it afresh", () => {
  const seen: boolean[] = [];
  const cancel = watchSlow("starting", (slow) => seen.push(slow));
  vi.advanceTimersByTime(10_000);
  cancel();
  const again = watchSlow("starting", (slow) => seen.push(slow));
  vi.advanceTimersByTime(10_000);
  expect(seen).toEqual([false, false]);
  vi.advanceTimersByTime(5_000);
  expect(seen).toEqual([false, false, true]);
  again();
});

test.each(["loading", "connecting", "failed", "ready"])("%s never reports", (phase) => {
  const report = vi.fn();
  watchSlow(phase, report);
  vi.advanceTimersByTime(60_000);
  expect(report).not.toHaveBeenCalled();
});
