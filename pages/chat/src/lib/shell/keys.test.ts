import { describe, expect, test } from "vitest";
import { keyAction, stepChat, type KeyAction, type KeyContext } from "./keys";

const key = (name: string, mods: string = "") => ({
  key: name,
  metaKey: mods.includes("cmd"),
  ctrlKey: mods.includes("ctrl"),
  shiftKey: mods.includes("shift"),
});
const READY: KeyContext = { ready: true, searching: false, inDialog: false };

describe("keyAction", () => {
  const cases: Array<[string, ReturnType<typeof key>, Partial<KeyContext>, KeyAction | null]> = [
    ["Escape while searching closes the search", key("Escape"), { searching: true }, { kind: "close-search" }],
    ["Escape while searching, before ready, still closes it", key("Escape"), { searching: true, ready: false }, { kind: "close-search" }],
    ["Escape inside a dialog is the dialog's", key("Escape"), { searching: true, inDialog: true }, null],
    ["Escape without a search is left alone", key("Escape"), {}, null],
    ["Cmd+K toggles the search", key("k", "cmd"), {}, { kind: "search" }],
    ["Ctrl+K does the same", key("k", "ctrl"), {}, { kind: "search" }],
    ["Ctrl+K (capital) does the same", key("K", "ctrl shift"), {}, { kind: "search" }],
    ["K alone is typing", key("k"), {}, null],
    ["Cmd+K before ready is left alone", key("k", "cmd"), { ready: false }, null],
    ["Ctrl+B toggles the sidebar", key("b", "ctrl"), {}, { kind: "sidebar" }],
    ["Shift+Cmd+O goes home", key("O", "cmd shift"), {}, { kind: "home" }],
    ["Cmd+O without Shift is left alone", key("o", "cmd"), {}, null],
    ["Shift+Ctrl+ArrowUp steps back", key("ArrowUp", "ctrl shift"), {}, { kind: "step", step: -1 }],
    ["Shift+Cmd+ArrowDown steps on", key("ArrowDown", "cmd shift"), {}, { kind: "step", step: 1 }],
    ["Cmd+ArrowDown without Shift is left alone", key("ArrowDown", "cmd"), {}, null],
    ["Shift+ArrowDown without Cmd is left alone", key("ArrowDown", "shift"), {}, null],
    ["an unknown key is left alone", key("j", "cmd"), {}, null],
  ];
  test.each(cases)("%s", (_name, event, context, action) => {
    expect(keyAction(event, { ...READY, ...context })).toEqual(action);
  });
});

describe("stepChat", () => {
  const list = [{ id: "a" }, { id: "b" }, { id: "c" }];
  const cases: Array<[string | undefined, -1 | 1, string | null]> = [
    [undefined, 1, "a"],
    [undefined, -1, "a"],
    ["gone", -1, "a"],
    ["a", 1, "b"],
    ["b", 1, "c"],
    ["b", -1, "a"],
    ["c", 1, null],
    ["a", -1, null],
  ];
  test.each(cases)("from %s by %i gives %s", (current, step, target) => {
    expect(stepChat(list, current, step)).toBe(target);
  });

  test("an empty list gives nothing", () => {
    expect(stepChat([], undefined, 1)).toBeNull();
  });
});
