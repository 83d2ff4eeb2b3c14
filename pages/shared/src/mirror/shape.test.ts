import { describe, expect, test } from "vitest";
import { entries, fields, flag, number, oneOf, text } from "./shape";

describe("members", () => {
  // [value, fields, text, number, flag, oneOf("a", "b")]
  const cases: Array<[unknown, boolean, string | null, number | null, boolean | null, string | null]> = [
    [null, false, null, null, null, null],
    [undefined, false, null, null, null, null],
    [0, false, null, 0, null, null],
    [-1.5, false, null, -1.5, null, null],
    [NaN, false, null, null, null, null],
    [Infinity, false, null, null, null, null],
    ["", false, "", null, null, null],
    ["a", false, "a", null, null, "a"],
    ["c", false, "c", null, null, null],
    [false, false, null, null, false, null],
    [[], false, null, null, null, null],
    [["a"], false, null, null, null, null],
    [{}, true, null, null, null, null],
    [new String("a"), true, null, null, null, null],
  ];
  test.each(cases)("%j", (value, isRecord, asText, asNumber, asFlag, choice) => {
    expect(fields(value) !== null).toBe(isRecord);
    expect(text(value)).toBe(asText);
    expect(number(value)).toBe(asNumber);
    expect(flag(value)).toBe(asFlag);
    expect(oneOf(value, ["a", "b"] as const)).toBe(choice);
  });
});

describe("entries", () => {
  const read = (raw: unknown) => {
    const entry = fields(raw);
    const id = text(entry?.id);
    return id ? { id } : null;
  };
  // [list as sent, ids kept]
  const cases: Array<[unknown, string[]]> = [
    [[{ id: "a" }, { id: "b" }], ["a", "b"]],
    [[{ id: "a" }, { id: "a" }, { id: "b" }, { id: "a" }], ["a", "b"]],
    [[null, 1, "a", [], {}, { id: "" }, { id: 3 }, { id: "a" }], ["a"]],
    [[], []],
    [null, []],
    ["ab", []],
    [{ length: 1, 0: { id: "a" } }, []],
  ];
  test.each(cases)("%j", (list, ids) => {
    expect(entries(list, read, (e) => e.id).map((e) => e.id)).toEqual(ids);
  });

  test("an entry whose reader throws is left out, the rest kept", () => {
    const picky = (raw: unknown) => {
      if (raw === "boom") throw new Error("cannot read");
      return read(raw);
    };
    expect(entries([{ id: "a" }, "boom", { id: "b" }], picky, (e) => e.id)).toEqual([{ id: "a" }, { id: "b" }]);
  });
});
