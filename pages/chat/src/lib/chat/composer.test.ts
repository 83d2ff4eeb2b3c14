import { describe, expect, test } from "vitest";
import { DRAFT_PREFIX, readDraft, writeDraft } from "./drafts";
import { escapeIsFree } from "./escape";
import { refusalText, SERVER_OFF, SERVER_STARTING, sendsOnKey } from "./refusal";

describe("sendsOnKey", () => {
  // [key, shift, composing, sendOnEnter, sends]
  const cases: Array<[string, boolean, boolean, boolean, boolean]> = [
    ["Enter", false, false, true, true],
    ["Enter", true, false, true, false],
    ["Enter", false, false, false, false],
    ["Enter", true, false, false, true],
    ["Enter", false, true, true, false],
    ["Enter", true, true, false, false],
    ["a", false, false, true, false],
  ];
  test.each(cases)("%s shift=%s composing=%s sendOnEnter=%s sends: %s", (key, shift, composing, sendOnEnter, sends) => {
    expect(sendsOnKey(key, shift, composing, sendOnEnter)).toBe(sends);
  });
});

test("the refusal names the first reason that applies", () => {
  expect(refusalText("on", "")).toBe("");
  expect(refusalText("off", "")).toBe(SERVER_OFF);
  expect(refusalText("starting", "")).toBe(SERVER_STARTING);
  expect(refusalText("off", "Vemlo is answering another chat")).toBe("Vemlo is answering another chat");
});

describe("escapeIsFree", () => {
  // A target that answers `closest` for the given selectors only.
  const inside = (...found: string[]) => ({
    closest: (selector: string) => (found.some((f) => selector.includes(f)) ? {} : null),
  });
  const cases: Array<[string, object, boolean]> = [
    ["a plain target", { key: "Escape", defaultPrevented: false, target: inside() }, true],
    ["no element target", { key: "Escape", defaultPrevented: false, target: null }, true],
    ["taken by a nearer handler", { key: "Escape", defaultPrevented: true, target: inside() }, false],
    ["inside a dialog", { key: "Escape", defaultPrevented: false, target: inside("dialog") }, false],
    ["inside a menu", { key: "Escape", defaultPrevented: false, target: inside('[role="menu"]') }, false],
    ["inside a list box", { key: "Escape", defaultPrevented: false, target: inside('[role="listbox"]') }, false],
    ["in a search field", { key: "Escape", defaultPrevented: false, target: inside('input[type="search"]') }, false],
    ["another key", { key: "Enter", defaultPrevented: false, target: inside() }, false],
  ];
  test.each(cases)("%s", (_, event, free) => {
    expect(escapeIsFree(event as Parameters<typeof escapeIsFree>[0])).toBe(free);
  });
});

describe("drafts", () => {
  const memory = () => {
    const items = new Map<string, string>();
    return {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => void items.set(key, value),
      removeItem: (key: string) => void items.delete(key),
    };
  };

  test("kept under their place's key, removed when the box empties", () => {
    const storage = memory();
    writeDraft("new", "half a thought", storage);
    writeDraft("c/1", "other", storage);
    expect(storage.items.get(`${DRAFT_PREFIX}new`)).toBe("half a thought");
    expect(readDraft("c/1", storage)).toBe("other");
    writeDraft("new", "", storage);
    expect(storage.items.has(`${DRAFT_PREFIX}new`)).toBe(false);
    expect(readDraft("new", storage)).toBe("");
  });

  test("a storage that refuses loses the draft, never the typing", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    expect(() => writeDraft("new", "text", refusing)).not.toThrow();
    expect(() => writeDraft("new", "", refusing)).not.toThrow();
    expect(readDraft("new", refusing)).toBe("");
    expect(readDraft("new", null)).toBe("");
  });
});
