import { describe, expect, test } from "vitest";
import { cleanHandle, displayNameOf, middleEllipsis, relativeTime, serverName, shownFolder } from "./text";

describe("middleEllipsis", () => {
  test.each([
    ["did:plc:abcdefghijklmnop", 16, 6, "did:plc:abcdefghijklmnop"], // 24 = 16 + 6 + 2: whole
    ["did:plc:abcdefghijklmnopq", 16, 6, "did:plc:abcdefgh…lmnopq"], // 25: shortened
    ["", 16, 6, ""],
    ["a😀b😀c😀d😀e", 2, 2, "a😀…😀e"], // characters, not UTF-16 units
  ])("%s (%i, %i)", (text, n, m, shown) => expect(middleEllipsis(text, n, m)).toBe(shown));
});

describe("relativeTime", () => {
  const now = Date.UTC(2026, 5, 20, 12);
  const ago = (ms: number) => relativeTime(now - ms, now);
  test.each([
    [59_000, "now"],
    [-5_000, "now"],
    [60_000, "1m"],
    [59 * 60_000 + 59_000, "59m"],
    [61 * 60_000, "1h"],
    [23 * 3_600_000 + 59 * 60_000, "23h"],
    [24 * 3_600_000, "1d"],
    [6 * 86_400_000 + 23 * 3_600_000, "6d"],
  ])("%i ms ago reads %s", (age, text) => expect(ago(age)).toBe(text));

  test("a week or more gives the local short date", () => {
    const t = now - 7 * 86_400_000;
    expect(relativeTime(t, now)).toBe(new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short" }));
    expect(relativeTime(t, now)).toMatch(/13/);
  });
});

test.each([
  ["/Users/ada/Library/Application Support/vemlo", "~/Library/Application Support/vemlo"],
  ["/Users/ada", "~"],
  ["/home/ada/.local/share/vemlo/data", "~/.local/share/vemlo/data"],
  ["/srv/home/ada", "/srv/home/ada"],
  ["/srv/Users/ada", "/srv/Users/ada"],
  [null, "—"],
])("the data folder %s is shown as %s", (path, shown) => expect(shownFolder(path)).toBe(shown));

test.each([
  ["https://pds.example.com", "pds.example.com"],
  ["http://pds.example.com", "http://pds.example.com"],
  ["", null],
  [undefined, null],
])("the server of %s is %s", (pds, shown) => expect(serverName(pds)).toBe(shown));

test.each([
  ["  Ada  ", "Ada"],
  ["   ", null],
  ["", null],
  [null, null],
])("the display name %j counts as %j", (name, shown) => expect(displayNameOf(name)).toBe(shown));

test.each([
  ["  @@alice.bsky.social ", "alice.bsky.social"],
  ["@", ""],
  ["Alice.Example.COM", "Alice.Example.COM"], // the native side lower-cases it
  ["al@ice", "al@ice"],
])("the handle %j is sent as %j", (typed, sent) => expect(cleanHandle(typed)).toBe(sent));
