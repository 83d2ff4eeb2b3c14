// @vitest-environment jsdom
// The first run's model list box in a DOM: what the button says, which options can be chosen,
// the muted line of each, and how the list opens and closes.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { modelEntries, netState, type ModelEntry } from "$lib/models";
import WelcomeModelPicker from "./WelcomeModelPicker.svelte";

const GB = 1_000_000_000;

const raw = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  model: `org/${id}`,
  label: `Model ${id}`,
  default: false,
  current: false,
  download: { state: "none" },
  total: 2 * GB,
  on_disk: 0,
  free_disk: 50 * GB,
  ...over,
});

let target: HTMLElement;
let view: Record<string, unknown> | undefined;

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  netState.offline = false;
});

afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
});

/** Mounts the picker; `state.value` follows the bound value. */
function show(options: ModelEntry[], value: string | null, vram: number | null = null) {
  const state = $state({ value });
  view = mount(WelcomeModelPicker, {
    target,
    props: {
      options,
      vram,
      get value() {
        return state.value;
      },
      set value(next: string | null) {
        state.value = next;
      },
    },
  });
  flushSync();
  return state;
}

const button = () => target.querySelector<HTMLButtonElement>("button[aria-haspopup=listbox]")!;
const options = () => [...target.querySelectorAll<HTMLElement>("[role=option]")];
const option = (label: string) => options().find((o) => o.textContent?.includes(label))!;
const open = () => {
  button().click();
  flushSync();
};

describe("the button", () => {
  test("shows the chosen model with Default, or Pick a model when nothing matches", () => {
    const list = modelEntries({ models: [raw("a"), raw("b", { default: true })] });
    const state = show(list, "org/b");
    expect(button().textContent).toContain("Model b");
    expect(button().textContent).toContain("Default");
    state.value = "org/a";
    flushSync();
    expect(button().textContent).toContain("Model a");
    expect(button().textContent).not.toContain("Default");
    state.value = "org/gone";
    flushSync();
    expect(button().textContent?.trim()).toBe("Pick a model");
    state.value = null;
    flushSync();
    expect(button().textContent?.trim()).toBe("Pick a model");
  });

  test("toggles the list, with the expanded state following it", () => {
    show(modelEntries({ models: [raw("a")] }), null);
    expect(button().getAttribute("aria-expanded")).toBe("false");
    expect(target.querySelector("[role=listbox]")).toBeNull();
    open();
    expect(button().getAttribute("aria-expanded")).toBe("true");
    expect(options()).toHaveLength(1);
    open();
    expect(target.querySelector("[role=listbox]")).toBeNull();
  });
});

describe("the options", () => {
  test("a blocked model is disabled with its hint as the tooltip; a free one is chosen and closes the list", () => {
    const list = modelEntries({
      models: [
        raw("fits", { default: true }),
        raw("huge", { total: 60 * GB, free_disk: 50 * GB }),
        raw("failed", { download: { state: "failed", done: GB, total: 2 * GB } }),
      ],
    });
    const state = show(list, "org/fits");
    open();
    const huge = option("Model huge");
    expect(huge.getAttribute("aria-disabled")).toBe("true");
    expect(huge.querySelector("button")!.disabled).toBe(true);
    expect(huge.textContent).toContain("Needs 11.0 GB more free space");
    huge.querySelector("button")!.click();
    flushSync();
    expect(state.value).toBe("org/fits");

    const failed = option("Model failed");
    expect(failed.getAttribute("aria-disabled")).toBe("false");
    expect(failed.title).toBe("The download didn't finish. Try it again.");
    expect(option("Model fits").getAttribute("aria-selected")).toBe("true");
    expect(option("Model fits").textContent).toContain("Default");

    failed.querySelector("button")!.click();
    flushSync();
    expect(state.value).toBe("org/failed");
    expect(target.querySelector("[role=listbox]")).toBeNull();
  });

  test("offline, a model not on disk is blocked with the offline hint", () => {
    netState.offline = true;
    show(modelEntries({ models: [raw("far"), raw("here", { download: { state: "done" }, on_disk: 2 * GB })] }), null);
    open();
    expect(option("Model far").getAttribute("aria-disabled")).toBe("true");
    expect(option("Model far").title).toMatch(/offline/);
    expect(option("Model here").getAttribute("aria-disabled")).toBe("false");
  });

  const lines: Array<[string, Record<string, unknown>, number | null, string | null]> = [
    ["size and GPU fit", {}, 8 * GB, "2.0 GB · Fits your GPU"],
    ["size and too big for the GPU", { total: 7 * GB }, 8 * GB, "7.0 GB · Bigger than your GPU, part runs on the CPU"],
    ["the note wins over the fit", { download: { state: "paused", done: GB, total: 2 * GB } }, 8 * GB, "2.0 GB · Paused at 1.0 GB of 2.0 GB"],
    ["size alone without a GPU", {}, null, "2.0 GB"],
    ["no line when both are empty", { total: null }, 8 * GB, null],
  ];
  test.each(lines)("the muted line: %s", (_name, over, vram, expected) => {
    show(modelEntries({ models: [raw("a", over)] }), null, vram);
    open();
    const line = option("Model a").querySelector(".muted");
    expect(line?.textContent ?? null).toBe(expected);
  });

  test("an entry the daemon gave no reference cannot be chosen", () => {
    show(modelEntries({ models: [raw("a", { model: null })] }), null);
    open();
    expect(options()[0].querySelector("button")!.disabled).toBe(true);
  });
});

describe("closing", () => {
  test("Escape closes the list and gives the button focus back", () => {
    show(modelEntries({ models: [raw("a"), raw("b")] }), null);
    open();
    const inner = options()[1].querySelector("button")!;
    inner.focus();
    inner.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    flushSync();
    expect(target.querySelector("[role=listbox]")).toBeNull();
    expect(document.activeElement).toBe(button());
  });

  test("focus moving outside closes the list; moving inside keeps it", () => {
    const outside = document.body.appendChild(document.createElement("button"));
    show(modelEntries({ models: [raw("a"), raw("b")] }), null);
    open();
    options()[0].querySelector("button")!.focus();
    options()[1].querySelector("button")!.focus();
    flushSync();
    expect(target.querySelector("[role=listbox]")).not.toBeNull();
    outside.focus();
    flushSync();
    expect(target.querySelector("[role=listbox]")).toBeNull();
    outside.remove();
  });
});
