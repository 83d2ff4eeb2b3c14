import { expect, test } from "vitest";
import { ICONS, iconShapes } from "./icons";

test("every icon the views ask for is drawn", () => {
  const names =
    "plus search sliders sidebar back forward chip box up down stop brain tool share copy check chevron x minimize maximize restore trash device sync info open";
  for (const name of names.split(" ")) expect(iconShapes(name).length, name).toBeGreaterThan(0);
  expect(Object.keys(ICONS).length).toBe(26);
});

test("an unknown name, inherited ones included, draws nothing", () => {
  for (const name of ["", "nope", "toString", "constructor", "__proto__"]) expect(iconShapes(name), name).toEqual([]);
});
