import { describe, expect, test } from "vitest";
import { animOf, durationMs, slideFor, type Seen, type Transition } from "./slide";

describe("slideFor", () => {
  test.each<[string, Seen, Seen, Transition | null]>([
    ["a push slides from the view that was on top", { top: "root", depth: 0 }, { top: "account", depth: 1 }, { outgoing: "root", direction: "push" }],
    ["a pop slides back", { top: "account", depth: 1 }, { top: "root", depth: 0 }, { outgoing: "account", direction: "pop" }],
    ["a pop during a push slides back from the pushed view", { top: "model", depth: 2 }, { top: "account", depth: 1 }, { outgoing: "model", direction: "pop" }],
    ["the same depth with a new top counts as a pop", { top: "account", depth: 1 }, { top: "sessions", depth: 1 }, { outgoing: "account", direction: "pop" }],
    ["no slide while the top stays", { top: "root", depth: 0 }, { top: "root", depth: 0 }, null],
  ])("%s", (_, seen, now, expected) => {
    expect(slideFor(seen, now)).toEqual(expected);
  });
});

test.each<[string, number]>([
  ["0.18s", 180],
  [" .18s", 180],
  ["180ms", 180],
  ["0s", 0],
  ["0ms", 0],
  ["", 0],
  ["fast", 0],
  ["-1s", 0],
])("durationMs(%j) is %i", (text, ms) => {
  expect(durationMs(text)).toBe(ms);
});

test("a push moves the old view left and brings the new one from the right; a pop the other way", () => {
  expect(animOf("push")).toEqual({ outgoing: "out-to-left", incoming: "in-from-right" });
  expect(animOf("pop")).toEqual({ outgoing: "out-to-right", incoming: "in-from-left" });
});
