import { describe, expect, test } from "vitest";
import { enterSelectsRow } from "./keys";

describe("Enter", () => {
  const key = (target: unknown, defaultPrevented = false) => ({ target, defaultPrevented }) as unknown as KeyboardEvent;
  const inside = (control: boolean) => ({ closest: () => (control ? {} : null) });
  test.each([
    ["on the page", key(inside(false)), true],
    ["inside a control", key(inside(true)), false],
    ["already handled", key(inside(false), true), false],
    ["on the window", key(null), true],
  ])("%s", (_, event, selects) => expect(enterSelectsRow(event)).toBe(selects));
});
