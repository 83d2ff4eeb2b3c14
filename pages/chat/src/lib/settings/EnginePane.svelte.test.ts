// @vitest-environment jsdom
// The engine pane in a DOM over the page's own engine store, the daemon answered by a recording
// fetch: each card state, what a running download disables, and what each button asks for.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { toasts } from "$lib/app/toasts.svelte";
import { engines } from "$lib/models";
import { body, fakeFetch, json, ok, type Call } from "$lib/testing/fake-fetch";
import EnginePane from "./EnginePane.svelte";

const ENGINES = [
  { engine: "cuda-13", label: "CUDA 13", download: 412_000_000 },
  { engine: "cuda-12", label: "CUDA 12", download: 389_000_000 },
  { engine: "vulkan", label: "Vulkan", download: 39_000_000 },
  { engine: "cpu", label: "CPU", download: 0 },
  { engine: "metal", label: "Metal", download: 0, unavailable: "Needs a Mac with Apple silicon" },
];

const status = (over: Record<string, unknown> = {}) => ({
  gpus: [{ name: "NVIDIA GeForce RTX 4070", vendor: "nvidia", vram: 12_884_901_888, compute_capability: "8.9" }],
  nvidia_driver: "570.133.07",
  engine: "cuda-13",
  pick: "auto",
  auto: "cuda-13",
  needs_download: false,
  installed: { engine: "cuda-13" },
  engines: ENGINES,
  download: { engine: "cuda-13", state: "none" },
  override: null,
  llama_cpp: "b6123",
  ...over,
});

// Vulkan picked but still coming: CUDA 13 runs meanwhile.
const fetchingVulkan = (download: Record<string, unknown>) =>
  status({ engine: "vulkan", pick: "vulkan", needs_download: true, download: { engine: "vulkan", ...download } });

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
let calls: Call[];

function serve(current: unknown, answers: Record<string, (call: Call) => Response> = {}) {
  const fake = fakeFetch((path, call) => {
    const key = `${call.method} ${path}`;
    if (key in answers) return answers[key](call);
    if (key === "GET engine/status") return ok(current);
    // A busy download is followed; here its stream stays open and quiet.
    if (key === "GET engine/download") return new Response(body([], "open").stream);
    return undefined;
  });
  calls = fake.calls;
  vi.stubGlobal("fetch", fake.fetch);
}

async function show(current: unknown, answers: Record<string, (call: Call) => Response> = {}) {
  if (view) unmount(view);
  engines.status = null;
  serve(current, answers);
  view = mount(EnginePane, { target });
  await vi.waitFor(() => expect(target.querySelector(".engines__grid, .engines__failed")).not.toBeNull());
  flushSync();
}

const cardOf = (label: string) =>
  [...target.querySelectorAll<HTMLElement>(".engines__card")].find((card) => card.querySelector(".engines__label")?.textContent === label)!;

const buttons = (root: ParentNode) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].map((b) => `${b.getAttribute("aria-label") ?? b.textContent!.trim()}${b.disabled ? " (off)" : ""}`);

function read(label: string) {
  const card = cardOf(label);
  return {
    live: card.classList.contains("live"),
    off: card.classList.contains("off"),
    chip: card.querySelector(".engines__card-head .chip")?.textContent?.trim() ?? null,
    text: card.querySelector(".engines__text")!.textContent,
    foot: card.querySelector(".engines__foot")?.textContent?.replace(/\s+/g, " ").trim() ?? null,
    bar: card.querySelector('[role="progressbar"]') !== null,
    buttons: buttons(card),
  };
}

const autoSwitch = () => target.querySelector<HTMLInputElement>('input[role="switch"]');
const click = async (element: Element | null | undefined) => {
  (element as HTMLElement).click();
  await vi.waitFor(() => Promise.resolve());
  flushSync();
};
const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent!.trim()) === name);
const posts = () => calls.filter((c) => c.method === "POST").map((c) => [c.url.replace(/^.*\/v1\/kestrun\//, ""), c.body]);

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  toasts.list.length = 0;
  engines.status = null;
  engines.reason = "";
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.unstubAllGlobals();
});

describe("cards at rest", () => {
  test("live, on disk, included, to download and unavailable", async () => {
    await show(status());
    expect(read("CUDA 13")).toEqual({
      live: true,
      off: false,
      chip: "Active",
      text: "NVIDIA GPUs and drivers from the last few years. The fastest on them",
      foot: "On this computer",
      bar: false,
      buttons: ["Delete CUDA 13"],
    });
    expect(cardOf("CUDA 13").querySelector(".chip .live-dot")).not.toBeNull();
    expect(read("CUDA 12")).toMatchObject({ live: false, chip: null, foot: "389 MB Download", buttons: ["Download"] });
    expect(read("CPU")).toMatchObject({ chip: null, foot: "Included with Vemlo Use", buttons: ["Use"] });
    expect(read("Metal")).toEqual({
      live: false,
      off: true,
      chip: "Can't run here",
      text: "Needs a Mac with Apple silicon",
      foot: null,
      bar: false,
      buttons: [],
    });
    expect(autoSwitch()!.checked).toBe(true);
    expect(target.textContent).toContain("Vemlo picks CUDA 13 for this computer");
    expect(target.textContent).toContain("Runtime: llama.cpp · b6123");
    expect(target.textContent).not.toContain("Pause the download to switch engines.");
  });

  test("the automatic pick's engine, on disk but not running, is marked and can be used", async () => {
    await show(status({ engine: "cpu", pick: "cpu" }));
    expect(read("CUDA 13")).toMatchObject({
      live: false,
      chip: "Best for this computer",
      foot: "On this computer Use",
      buttons: ["Delete CUDA 13", "Use"],
    });
    expect(read("CPU")).toMatchObject({ live: true, chip: "Active", buttons: [] });
    expect(autoSwitch()!.checked).toBe(false);
  });

  test("an Apple computer has no automatic pick row; an override is shown", async () => {
    await show(
      status({
        gpus: [{ name: "Apple M3 Pro", vendor: "apple", vram: 19_327_352_832 }],
        engine: "metal",
        auto: "metal",
        installed: null,
        override: "/opt/llama/llama-server",
        engines: ENGINES.map((e) => (e.engine === "metal" ? { ...e, unavailable: undefined } : e)),
      }),
    );
    expect(autoSwitch()).toBeNull();
    expect(read("Metal")).toMatchObject({ live: true, chip: "Active" });
    expect(target.querySelector(".engines__override")!.textContent).toContain("/opt/llama/llama-server");
    expect(target.querySelector(".gpu-card")!.textContent).toContain("Apple M3 Pro");
  });
});

describe("a download under way", () => {
  const cases: Array<[string, Record<string, unknown>, Partial<ReturnType<typeof read>>, boolean]> = [
    ["downloading", { state: "downloading", done: 10_000_000, total: 39_000_000, bytes_per_sec: 5_000_000 }, { bar: true, buttons: ["Pause"] }, true],
    ["paused", { state: "paused", done: 10_000_000, total: 39_000_000 }, { bar: true, buttons: ["Continue"] }, false],
    ["unpacking", { state: "unpacking", done: 39_000_000, total: 39_000_000 }, { bar: false, foot: "Unpacking…", buttons: [] }, true],
    ["checking", { state: "checking", done: 39_000_000, total: 39_000_000 }, { bar: false, foot: "Checking it runs here…", buttons: [] }, true],
    ["failed", { state: "failed", done: 9_000_000, total: 39_000_000, reason: "The archive was damaged" }, { bar: false, foot: "The archive was damaged Try again", buttons: ["Try again"] }, false],
    ["failed without a reason", { state: "failed" }, { foot: "Download failed Try again", buttons: ["Try again"] }, false],
  ];
  test.each(cases)("%s", async (_name, download, want, busy) => {
    await show(fetchingVulkan(download));
    expect(read("Vulkan")).toMatchObject(want);
    // Busy: nothing else can switch, fetch or delete, and the switch is held.
    const off = busy ? " (off)" : "";
    expect(read("CUDA 12").buttons).toEqual([`Download${off}`]);
    expect(read("CPU").buttons).toEqual([`Use${off}`]);
    expect(read("CUDA 13").buttons).toEqual([`Delete CUDA 13${off}`]);
    expect(autoSwitch()!.disabled).toBe(busy);
    expect(target.textContent!.includes("Pause the download to switch engines.")).toBe(busy);
  });

  test("Pause, Continue and Try again ask the daemon", async () => {
    const paused = { engine: "vulkan", state: "paused", done: 1, total: 39_000_000 };
    await show(fetchingVulkan({ state: "downloading", done: 1, total: 39_000_000, bytes_per_sec: 1 }), {
      "POST engine/download/pause": () => ok(paused),
      "POST engine/download": () => ok({ engine: "vulkan", state: "failed", reason: "No space left" }),
    });
    await click(button(cardOf("Vulkan"), "Pause"));
    await vi.waitFor(() => expect(read("Vulkan").buttons).toEqual(["Continue"]));
    await click(button(cardOf("Vulkan"), "Continue"));
    await vi.waitFor(() => expect(read("Vulkan").foot).toBe("No space left Try again"));
    await click(button(cardOf("Vulkan"), "Try again"));
    expect(posts().map(([path]) => path)).toEqual(["engine/download/pause", "engine/download", "engine/download"]);
  });
});

describe("actions", () => {
  test("Download selects, then fetches; Use of an engine on disk only selects", async () => {
    await show(status(), {
      "POST engine/select": (call) => ok(status({ engine: (call.body as { engine: string }).engine, pick: (call.body as { engine: string }).engine })),
      "POST engine/download": () => ok({ engine: "cuda-12", state: "downloading", done: 0, total: 389_000_000 }),
    });
    await click(button(cardOf("CUDA 12"), "Download"));
    await vi.waitFor(() => expect(posts()).toEqual([["engine/select", { engine: "cuda-12" }], ["engine/download", {}]]));
    await show(status());
    await click(button(cardOf("CPU"), "Use"));
    await vi.waitFor(() => expect(posts()).toEqual([["engine/select", { engine: "cpu" }]]));
  });

  test("turning the automatic pick off pins the engine that runs, not the automatic one", async () => {
    // Vulkan is what the automatic pick wants, but it is not fetched yet: CUDA 13 runs.
    await show(status({ engine: "vulkan", auto: "vulkan", needs_download: true }), {
      "POST engine/select": () => ok(status({ pick: "cuda-13" })),
    });
    await click(autoSwitch());
    await vi.waitFor(() => expect(posts()).toEqual([["engine/select", { engine: "cuda-13" }]]));
    await vi.waitFor(() => expect(autoSwitch()!.checked).toBe(false));
  });

  test("a refused action is a toast; the pane and the switch stay as the daemon says", async () => {
    await show(status(), { "POST engine/select": () => json({ reason: "The engine is in use" }, 409) });
    await click(autoSwitch());
    await vi.waitFor(() => expect(toasts.list.map((t) => t.text)).toEqual(["The engine is in use"]));
    expect(autoSwitch()!.checked).toBe(true);
    await click(button(cardOf("CPU"), "Use"));
    await vi.waitFor(() => expect(toasts.list).toHaveLength(2));
    expect(read("CUDA 13").chip).toBe("Active");
  });

  test("delete asks first, Cancel keeps it, Delete removes it with a toast of the bytes freed", async () => {
    let current = status();
    await show(current, {
      "GET engine/status": () => ok(current),
      "POST engine/delete": () => {
        current = status({ installed: null, needs_download: true });
        return ok({ freed: 412_000_000 });
      },
    });
    await click(button(cardOf("CUDA 13"), "Delete CUDA 13"));
    expect(read("CUDA 13").foot).toBe("Delete CUDA 13? Models run on the CPU until an engine is downloaded again. Cancel Delete");
    await click(button(cardOf("CUDA 13"), "Cancel"));
    expect(read("CUDA 13").buttons).toEqual(["Delete CUDA 13"]);
    expect(posts()).toEqual([]);

    await click(button(cardOf("CUDA 13"), "Delete CUDA 13"));
    await click(button(cardOf("CUDA 13"), "Delete"));
    await vi.waitFor(() => expect(toasts.list.map((t) => t.text)).toEqual(["Deleted CUDA 13, 412 MB freed"]));
    expect(posts()).toEqual([["engine/delete", {}]]);
    // Reloaded: CUDA 13 is no longer on disk, and the CPU runs.
    expect(read("CUDA 13")).toMatchObject({ live: false, buttons: ["Download"] });
    expect(read("CPU").chip).toBe("Active");
  });

  test("a failed first load shows the reason and Try again loads again", async () => {
    let fail = true;
    await show(null, {
      "GET engine/status": () => (fail ? json({ reason: "The engine folder is unreadable" }, 500) : ok(status())),
    });
    expect(target.querySelector(".engines__failed")!.textContent).toContain("The engine folder is unreadable");
    fail = false;
    await click(button(target, "Try again"));
    await vi.waitFor(() => expect(target.querySelector(".engines__grid")).not.toBeNull());
  });
});
