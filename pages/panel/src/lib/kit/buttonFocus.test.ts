import { expect, test } from "vitest";
import { pressTakesNoFocus } from "./buttonFocus";

// A press target is an element (with closest) or not; only presses inside a button keep the focus.
const inside = (selector: string | null) => ({ closest: (s: string) => (s === selector ? {} : null) });

test.each<[string, unknown, boolean]>([
  ["a press inside a button", inside("button"), true],
  ["a press on a row", inside(null), false],
  ["a press on the window", {}, false],
  ["no target", null, false],
])("%s", (_, target, expected) => {
  expect(pressTakesNoFocus(target as EventTarget | null)).toBe(expected);
});
