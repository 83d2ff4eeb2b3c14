// @vitest-environment ../shared/vitest-runes.ts
import { describe, expect, test } from "vitest";
import { RowFocus } from "./rowFocus.svelte";

// A row stands at a place in the document; an inert one belongs to a view sliding away.
interface FakeRow {
  name: string;
  at: number;
  inert?: boolean;
}

function focusOver(rows: FakeRow[]) {
  const focus = new RowFocus<FakeRow>({ follows: (a, b) => b.at > a.at, inert: (row) => row.inert === true });
  const selected: string[] = [];
  const unregister = new Map(rows.map((row) => [row.name, focus.register(row, () => selected.push(row.name))]));
  const named = (name: string | null) => rows.find((row) => row.name === name) ?? null;
  return { focus, selected, unregister, named };
}

const name = (focus: RowFocus<FakeRow>) => focus.active?.name ?? null;

describe("RowFocus", () => {
  test("keeps the rows in document order whatever the order they mount in", () => {
    const { focus } = focusOver([
      { name: "c", at: 3 },
      { name: "a", at: 1 },
      { name: "d", at: 4 },
      { name: "b", at: 2 },
    ]);
    expect(focus.rows.map((row) => row.name)).toEqual(["a", "b", "c", "d"]);
  });

  const three = [
    { name: "a", at: 1 },
    { name: "b", at: 2 },
    { name: "c", at: 3 },
  ];

  test.each<[string, string | null, (1 | -1)[], string | null]>([
    ["down with nothing highlighted takes the first", null, [1], "a"],
    ["up with nothing highlighted takes the last", null, [-1], "c"],
    ["down walks on", "a", [1, 1], "c"],
    ["down from the last wraps to the first", "c", [1], "a"],
    ["up from the first wraps to the last", "a", [-1], "c"],
    ["up and down come back", "b", [-1, 1], "b"],
  ])("%s", (_, start, steps, expected) => {
    const { focus, named } = focusOver(three);
    focus.active = named(start);
    for (const step of steps) focus.move(step);
    expect(name(focus)).toBe(expected);
  });

  test("a highlighted row that is no longer registered counts as none", () => {
    const { focus } = focusOver(three);
    focus.active = { name: "gone", at: 9 };
    focus.move(-1);
    expect(name(focus)).toBe("c");
  });

  test("with no rows, moving and activating do nothing", () => {
    const { focus, selected } = focusOver([]);
    focus.move(1);
    focus.activate();
    expect(focus.active).toBeNull();
    expect(selected).toEqual([]);
  });

  test("unregistering the highlighted row clears the highlight; another row leaves it", () => {
    const { focus, unregister, named } = focusOver(three);
    focus.active = named("b");
    unregister.get("a")!();
    expect(name(focus)).toBe("b");
    unregister.get("b")!();
    expect(focus.active).toBeNull();
    expect(focus.rows.map((row) => row.name)).toEqual(["c"]);
  });

  test("activate calls the highlighted row's callback, and nothing without one", () => {
    const { focus, selected, named } = focusOver(three);
    focus.activate();
    focus.active = named("b");
    focus.activate();
    expect(selected).toEqual(["b"]);
  });

  test("rows of a view sliding away take no highlight and no Enter", () => {
    const { focus, selected, named } = focusOver([
      { name: "old1", at: 1, inert: true },
      { name: "new1", at: 2 },
      { name: "new2", at: 3 },
      { name: "old2", at: 4, inert: true },
    ]);
    focus.move(1);
    expect(name(focus)).toBe("new1");
    focus.move(1);
    focus.move(1);
    expect(name(focus)).toBe("new1");
    focus.reset();
    focus.move(-1);
    expect(name(focus)).toBe("new2");

    focus.active = named("old1");
    focus.activate();
    expect(selected).toEqual([]);
    focus.move(1);
    expect(name(focus)).toBe("new1");
  });

  test("with only inert rows the walk does nothing", () => {
    const { focus } = focusOver([{ name: "old", at: 1, inert: true }]);
    focus.move(1);
    expect(focus.active).toBeNull();
  });
});
