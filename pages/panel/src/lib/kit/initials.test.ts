import { expect, test } from "vitest";
import { initials, initialsSize } from "./initials";

test.each([
  ["north.wind", "NW"],
  ["north-west_wind", "NW"],
  ["x", "X"],
  ["._- .", "?"],
  ["", "?"],
  ["  ada  lovelace ", "AL"],
  ["émile.zola", "ÉZ"],
  ["🦊fox.den", "🦊D"],
])("initials(%j) is %j", (nickname, expected) => {
  expect(initials(nickname)).toBe(expected);
});

test.each([
  [22, 9],
  [26, 10],
  [40, 16],
])("an avatar of %ipx has %ipx initials", (size, expected) => {
  expect(initialsSize(size)).toBe(expected);
});
