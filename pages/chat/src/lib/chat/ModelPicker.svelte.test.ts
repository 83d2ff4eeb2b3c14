// @vitest-environment jsdom
// The model picker and the composer's left slot in a DOM, over the page's own stores: which
// models are offered, what the chip says while the model loads, and what the composer shows and
// refuses for each state of the server and the model in use.
import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { app } from "$lib/app/app-state.svelte";
import { ApiError } from "$lib/app/daemon/error";
import { toasts } from "$lib/app/toasts.svelte";
import { modelEntries, models, netState } from "$lib/models";
import Composer from "./Composer.svelte";
import ModelPicker from "./ModelPicker.svelte";
import { NO_MODEL, SERVER_OFF, STILL_DOWNLOADING } from "./refusal";

const raw = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  model: `org/${id}-GGUF:Q4_K_M`,
  label: `Model ${id}`,
  default: false,
  current: false,
  download: { state: "done" },
  total: 2_000_000_000,
  on_disk: 2_000_000_000,
  free_disk: 50_000_000_000,
  ...over,
});

const setList = (...entries: unknown[]) => (models.list = modelEntries({ models: entries }));

let target: HTMLElement;
let view: Record<string, unknown> | undefined;

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  toasts.list.length = 0;
  localStorage.clear();
  netState.offline = false;
  app.server = "on";
  app.model = { state: "loaded" };
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  models.list = [];
  vi.restoreAllMocks();
});

function showPicker(props: { disabled?: boolean } = {}) {
  view = mount(ModelPicker, { target, props });
  flushSync();
  return target.querySelector<HTMLButtonElement>(".picker > .chip");
}

function openMenu() {
  const chip = target.querySelector<HTMLButtonElement>(".picker > .chip")!;
  chip.click();
  flushSync();
  return [...target.querySelectorAll<HTMLElement>('[role="option"]')];
}

describe("ModelPicker", () => {
  test("offers only ready models, in the store's order, the one in use checked", () => {
    setList(
      raw("b", { current: true }),
      raw("fetching", { download: { state: "downloading", done: 1, total: 2_000_000_000 } }),
      raw("a"),
      raw("never", { download: { state: "none" }, on_disk: 0 }),
      { error: "unknown model", id: "broken", model: null, label: "Broken" },
      raw("c", { total: null, on_disk: 900_000_000 }),
    );
    const chip = showPicker()!;
    expect(chip.getAttribute("aria-haspopup")).toBe("listbox");
    expect(chip.getAttribute("aria-expanded")).toBe("false");
    const options = openMenu();
    expect(chip.getAttribute("aria-expanded")).toBe("true");
    expect(target.querySelector('[role="listbox"]')?.getAttribute("aria-label")).toBe("Models on this computer");
    expect(options.map((o) => o.querySelector(".label")?.textContent)).toEqual(["Model b", "Model a", "Model c"]);
    expect(options.map((o) => o.getAttribute("aria-selected"))).toEqual(["true", "false", "false"]);
    expect(options.map((o) => o.querySelector("svg") !== null)).toEqual([true, false, false]);
    expect(options[0].querySelector(".muted")?.textContent).toBe("Q4_K_M");
    const more = target.querySelector<HTMLAnchorElement>("a.more")!;
    expect([more.textContent, more.getAttribute("href")]).toEqual(["All models", "/models"]);
    more.addEventListener("click", (event) => event.preventDefault());
    more.click();
    flushSync();
    expect(target.querySelector('[role="listbox"]')).toBeNull();
  });

  test("choosing the model in use only closes; another one is selected, a failure toasted", async () => {
    setList(raw("a", { current: true }), raw("b"));
    const use = vi.spyOn(models, "use").mockResolvedValue();
    showPicker();
    openMenu()[0].querySelector("button")!.click();
    flushSync();
    expect(target.querySelector('[role="listbox"]')).toBeNull();
    expect(use).not.toHaveBeenCalled();

    openMenu()[1].querySelector("button")!.click();
    flushSync();
    expect(use).toHaveBeenCalledWith("org/b-GGUF:Q4_K_M");
    expect(target.querySelector('[role="listbox"]')).toBeNull();

    use.mockRejectedValueOnce(new ApiError(409, "the model is not downloaded"));
    openMenu()[1].querySelector("button")!.click();
    await tick();
    await vi.waitFor(() => expect(toasts.list.map((t) => t.text)).toEqual(["the model is not downloaded"]));
  });

  // [model state, spinner, muted text, tooltip, loaded class]
  const looks: Array<[string | null, boolean, string, string, boolean]> = [
    ["loading", true, "Loading…", "Model a", false],
    ["loaded", false, "Q4_K_M", "Model a is loaded", true],
    [null, false, "Q4_K_M", "Model a", false],
  ];
  test.each(looks)("with the model %s", (state, spinner, muted, title, loaded) => {
    app.model = state === null ? null : { state };
    setList(raw("a", { current: true }));
    const chip = showPicker()!;
    expect(chip.querySelector(".spin") !== null).toBe(spinner);
    expect(chip.querySelector(".muted")?.textContent).toBe(muted);
    expect(chip.title).toBe(title);
    expect(chip.classList.contains("loaded")).toBe(loaded);
  });

  test("Escape on the chip or an option closes the menu, and so does focus leaving the picker", () => {
    setList(raw("a", { current: true }), raw("b"));
    const chip = showPicker()!;
    openMenu();
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    target.querySelector<HTMLButtonElement>('[role="option"] button')!.dispatchEvent(escape);
    flushSync();
    expect(escape.defaultPrevented).toBe(true);
    expect(target.querySelector('[role="listbox"]')).toBeNull();

    openMenu();
    chip.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    flushSync();
    expect(target.querySelector('[role="listbox"]')).toBeNull();

    openMenu();
    const outside = document.body.appendChild(document.createElement("button"));
    chip.dispatchEvent(new FocusEvent("focusout", { bubbles: true, relatedTarget: outside }));
    flushSync();
    expect(target.querySelector('[role="listbox"]')).toBeNull();
    outside.remove();
  });

  test("nothing without a model in use; disabled when asked", () => {
    expect(showPicker()).toBeNull();
    unmount(view!);
    setList(raw("a", { current: true }));
    expect(showPicker({ disabled: true })?.disabled).toBe(true);
  });
});

describe("Composer's left slot", () => {
  const fetching = (done?: number) =>
    raw("a", { current: true, on_disk: 0, download: { state: "downloading", total: 2_000_000_000, ...(done === undefined ? {} : { done }) } });

  // [what, server, blocked, list, what the slot shows, its link, the refusal]
  const cases: Array<[string, "on" | "off" | "starting", string, unknown[], string, string | null, string]> = [
    ["blocked", "off", "Vemlo is answering another chat", [raw("a", { current: true })], "Vemlo is answering another chat", null, "Vemlo is answering another chat"],
    ["server off", "off", "", [raw("a", { current: true })], "Model server off · Start", null, SERVER_OFF],
    ["server starting", "starting", "", [fetching(5)], "Starting the model server…", null, "The model server is still starting"],
    ["the model in use downloading", "on", "", [fetching(500_000_000)], "Downloading 25%", "/models", STILL_DOWNLOADING],
    ["a download that has not told how far", "on", "", [fetching()], "No model yet · Download", "/models", STILL_DOWNLOADING],
    ["no model on disk", "on", "", [raw("a", { current: true, download: { state: "none" }, on_disk: 0 })], "No model yet · Download", "/models", NO_MODEL],
    ["ready", "on", "", [raw("a", { current: true })], "Model a Q4_K_M", null, ""],
    ["no model in use at all", "on", "", [], "", null, ""],
  ];
  test.each(cases)("%s", async (_, server, blocked, list, shows, link, refusal) => {
    app.server = server;
    setList(...list);
    view = mount(Composer, { target, props: { draft: "t", blocked, onsend: () => undefined } });
    flushSync();
    const bar = target.querySelector(".bar")!;
    const slot = bar.firstElementChild!.classList.contains("send-spot") ? null : bar.firstElementChild!;
    expect(slot?.textContent?.trim() ?? "").toBe(shows);
    expect(slot?.getAttribute("href") ?? null).toBe(link);
    const send = target.querySelector<HTMLButtonElement>("button.send")!;
    expect(send.getAttribute("aria-disabled")).toBe(String(refusal !== ""));
    expect(send.title).toBe(refusal);
    if (shows.startsWith("Downloading")) {
      expect(slot?.getAttribute("title")).toBe("Downloading Model a. You can send once it's done");
    }
  });

  test("a refused send keeps the text and shows the reason; sending becoming possible clears the mark", async () => {
    app.server = "off";
    setList(raw("a", { current: true }));
    const onsend = vi.fn();
    view = mount(Composer, { target, props: { draft: "t", onsend } });
    flushSync();
    const box = target.querySelector("textarea")!;
    box.value = "hello";
    box.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    flushSync();
    expect(onsend).not.toHaveBeenCalled();
    expect(box.value).toBe("hello");
    expect(localStorage.getItem("vemlo.draft.t")).toBe("hello");
    const refusal = target.querySelector(".refusal")!;
    expect([refusal.textContent, refusal.classList.contains("shown")]).toEqual([SERVER_OFF, true]);
    expect(target.querySelector("button.send")!.classList.contains("refused")).toBe(true);

    app.server = "on";
    flushSync();
    expect(target.querySelector(".refusal")!.classList.contains("shown")).toBe(false);
    expect(target.querySelector("button.send")!.classList.contains("refused")).toBe(false);
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    flushSync();
    expect(onsend).toHaveBeenCalledWith("hello");
    expect(box.value).toBe("");
    expect(localStorage.getItem("vemlo.draft.t")).toBeNull();
  });
});
