import { expect, test } from "vitest";
import { SWITCH_GEOMETRY, outlineLength, outlinePath } from "./switchGeometry";

// The dash and gap the stylesheet gives the pending light: one dash and one gap span the outline.
test.each([
  ["regular", 14, 129.95, "M0.5 0.5H52.5V18L49 21.5H0.5Z"],
  ["small", 10, 90.54, "M0.5 0.5H36.5V13L34 15.5H0.5Z"],
] as const)("the %s outline is one dash and one gap long", (size, dash, gap, path) => {
  const g = SWITCH_GEOMETRY[size];
  expect(outlinePath(g)).toBe(path);
  expect(outlineLength(g)).toBeCloseTo(dash + gap, 2);
  expect(g.width).toBe(2 * g.cell + 3);
  expect(g.seam).toBe(g.width / 2);
});
