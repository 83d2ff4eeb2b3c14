import { describe, expect, test } from "vitest";
import { DRAFT_PREFIX, readDraft, writeDraft } from "./drafts";
import { escapeIsFree } from "./escape";
import {
  canSendWith,
  modelTag,
  NO_MODEL,
  refusalText,
  SERVER_OFF,
  SERVER_STARTING,
  sendsOnKey,
  composes,
  STILL_DOWNLOADING,
  type SendState,
} from "./refusal";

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

describe("composes", () => {
  // [what, isComposing, keyCode, composes]
  const cases: Array<[string, boolean, number, boolean]> = [
    ["a plain Enter", false, 13, false],
    ["a key inside a composition", true, 229, true],
    ["the Enter that ends a composition, as WebKit sends it", false, 229, true],
    ["a key flagged as composing with its own code", true, 13, true],
  ];
  test.each(cases)("%s", (_what, isComposing, keyCode, expected) => {
    expect(composes({ isComposing, keyCode })).toBe(expected);
  });
});

describe("refusalText", () => {
  const BUSY = "Vemlo is answering another chat";
  const ok: SendState = { server: "on", blocked: "", notReady: false, downloadingInUse: false };
  // [what, state, refusal]: each row differs from `ok` only in what it names, or stacks reasons to
  // show which one wins.
  const cases: Array<[string, Partial<SendState>, string]> = [
    ["nothing in the way", {}, ""],
    ["blocked", { blocked: BUSY }, BUSY],
    ["blocked wins over the server being off", { blocked: BUSY, server: "off", notReady: true }, BUSY],
    ["server off", { server: "off" }, SERVER_OFF],
    ["server off wins over a model downloading", { server: "off", notReady: true, downloadingInUse: true }, SERVER_OFF],
    ["server starting", { server: "starting" }, SERVER_STARTING],
    ["server starting wins over no model", { server: "starting", notReady: true }, SERVER_STARTING],
    ["the model in use downloads", { notReady: true, downloadingInUse: true }, STILL_DOWNLOADING],
    ["the model in use is not on disk", { notReady: true }, NO_MODEL],
    // A download of another model does not make the model in use any readier.
    ["another model downloads", { notReady: true, downloadingInUse: false }, NO_MODEL],
    // Ready and in use while some download runs: nothing refuses.
    ["a ready model with a download flag", { downloadingInUse: true }, ""],
  ];
  test.each(cases)("%s", (_, change, refusal) => {
    const state = { ...ok, ...change };
    expect(refusalText(state)).toBe(refusal);
    expect(canSendWith(state)).toBe(refusal === "");
  });
});

test.each([
  ["Qwen/Qwen3-8B-GGUF:Q4_K_M", "Q4_K_M"],
  ["repo/name:Q8_0:extra", "Q8_0"],
  ["repo/name", ""],
  ["repo/name:", ""],
  [":lead", "lead"],
  [null, ""],
])("the tag of %s is %j", (id, tag) => {
  expect(modelTag(id)).toBe(tag);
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
