import { describe, expect, test } from "vitest";
import type { EngineStatus, Gpu, ModelEntry } from "./entries";
import { describeModel, FITS, gpuCard, gpuFit, pickGpu, runningEngine, TOO_BIG, usableVram, type ModelView } from "./rules";

const entry = (over: Partial<ModelEntry> = {}): ModelEntry => ({
  key: "id:m",
  id: "m",
  model: "org/m",
  label: "M",
  default: false,
  current: false,
  download: { state: "" },
  total: 4_000_000_000,
  on_disk: 0,
  free_disk: 100_000_000_000,
  ...over,
});

const OFFLINE = "Vemlo is offline. Please connect to the internet to download other models.";
const view = (over: Partial<ModelView>): ModelView => ({ size: "", note: "", hint: "", ready: false, blocked: false, ...over });

describe("describeModel", () => {
  // Each row: name, entry, offline, the view.
  const rows: Array<[string, ModelEntry, boolean, ModelView]> = [
    ["error, no model, online", entry({ error: "bad", model: null }), false,
      view({ note: "Unavailable", hint: "This model can't be used with this install of Vemlo.", blocked: true })],
    ["error, no model, offline", entry({ error: "bad", model: null }), true, view({ hint: OFFLINE, blocked: true })],
    // Online, an entry the daemon could not describe is unavailable, whether it names a model or not.
    ["error with a model, online", entry({ error: "bad" }), false,
      view({ note: "Unavailable", hint: "This model can't be used with this install of Vemlo.", blocked: true })],
    ["error with a model, offline", entry({ error: "bad" }), true, view({ hint: OFFLINE, blocked: true })],
    ["done", entry({ download: { state: "done" } }), false, view({ size: "4.0 GB", ready: true })],
    ["done, offline", entry({ download: { state: "done" } }), true, view({ size: "4.0 GB", ready: true })],
    ["no total: on disk", entry({ total: null, on_disk: 2_500_000_000 }), false, view({ size: "2.5 GB", ready: true })],
    ["no total, nothing on disk", entry({ total: null, on_disk: null }), false, view({ ready: true })],
    // A download of unknown size is not on disk yet.
    ["no total while downloading", entry({ total: null, download: { state: "downloading", done: 5, total: 10 } }), false,
      view({ note: "Downloading 50%" })],
    ["no total while verifying", entry({ total: null, download: { state: "verifying" } }), false,
      view({ note: "Checking what is already downloaded…" })],
    ["offline, not fetched", entry(), true, view({ size: "4.0 GB", hint: OFFLINE, blocked: true })],
    ["offline, paused", entry({ download: { state: "paused", done: 1, total: 4 } }), true,
      view({ size: "4.0 GB", hint: OFFLINE, blocked: true })],
    ["offline, downloading keeps its progress", entry({ download: { state: "downloading", done: 1, total: 3 } }), true,
      view({ size: "4.0 GB", note: "Downloading 33%" })],
    ["paused", entry({ download: { state: "paused", done: 1_200_000_000, total: 4_000_000_000 } }), false,
      view({ size: "4.0 GB", note: "Paused at 1.2 GB of 4.0 GB" })],
    ["failed", entry({ download: { state: "failed" } }), false,
      view({ size: "4.0 GB", note: "Download failed", hint: "The download didn't finish. Try it again." })],
    ["unknown state", entry({ download: { state: "queued" } }), false, view({ size: "4.0 GB" })],
    // The disk: total 4e9, 1e9 on disk, needs 3e9 + 1e9 margin.
    ["short of disk", entry({ on_disk: 1_000_000_000, free_disk: 3_500_000_000 }), false,
      view({ size: "4.0 GB", note: "Needs 500 MB more free space", blocked: true })],
    ["exactly enough disk", entry({ on_disk: 1_000_000_000, free_disk: 4_000_000_000 }), false, view({ size: "4.0 GB" })],
    ["one byte short", entry({ on_disk: 1_000_000_000, free_disk: 3_999_999_999 }), false,
      view({ size: "4.0 GB", note: "Needs 1 MB more free space", blocked: true })],
    ["short of disk while downloading", entry({ free_disk: 0, download: { state: "downloading", done: 0, total: 4 } }), false,
      view({ size: "4.0 GB", note: "Downloading 0%" })],
    ["short of disk while paused: its own note", entry({ free_disk: 0, download: { state: "paused", done: 0, total: 4_000_000_000 } }), false,
      view({ size: "4.0 GB", note: "Paused at 0 GB of 4.0 GB", blocked: true })],
    ["free space unknown", entry({ free_disk: null }), false, view({ size: "4.0 GB" })],
    ["a done count above the total stays at 100 %", entry({ download: { state: "downloading", done: 9, total: 4 } }), false,
      view({ size: "4.0 GB", note: "Downloading 100%" })],
  ];
  test.each(rows)("%s", (_name, model, offline, expected) => {
    expect(describeModel(model, offline)).toEqual(expected);
  });
});

describe("gpuFit", () => {
  const rows: Array<[string, ModelEntry, number | null, string]> = [
    ["equality fits", entry({ total: 6_500_000_000 }), 8_000_000_000, FITS],
    ["one byte less does not", entry({ total: 6_500_000_000 }), 7_999_999_999, TOO_BIG],
    ["no memory figure", entry(), null, ""],
    ["memory 0", entry(), 0, ""],
    ["no total", entry({ total: null }), 8e9, ""],
    ["total 0", entry({ total: 0 }), 8e9, ""],
    ["an entry with an error", entry({ error: "x" }), 8e9, ""],
  ];
  test.each(rows)("%s", (_name, model, vram, text) => expect(gpuFit(model, vram)).toBe(text));
});

const gpu = (over: Partial<Gpu>): Gpu => ({ name: "", vendor: "", vram: null, compute_capability: null, ...over });
const GIB = 2 ** 30;

test("usable memory: Apple counts three quarters, others all of it, none without a figure", () => {
  const rows: Array<[Gpu | null, number | null]> = [
    [gpu({ name: "M2", vendor: "apple", vram: 16 * GIB }), 12 * GIB],
    [gpu({ name: "RTX", vendor: "nvidia", vram: 16 * GIB }), 16 * GIB],
    [gpu({ name: "Arc", vendor: "intel", vram: 8 * GIB }), 8 * GIB],
    [gpu({ name: "RTX", vendor: "nvidia", vram: 0 }), null],
    [gpu({ name: "RTX", vendor: "nvidia" }), null],
    [null, null],
  ];
  for (const [card, usable] of rows) expect(usableVram(card), JSON.stringify(card)).toBe(usable);
});

const status = (over: Partial<EngineStatus>): EngineStatus => ({
  gpus: [],
  nvidia_driver: null,
  engine: "cuda-13",
  pick: "auto",
  auto: "cuda-13",
  needs_download: false,
  installed: null,
  engines: [],
  download: { engine: null, state: "" },
  override: null,
  llama_cpp: "b1",
  ...over,
});

test("pickGpu: the first named NVIDIA card, else the first named GPU", () => {
  const amd = gpu({ name: "Radeon", vendor: "amd" });
  const nvidia = gpu({ name: "RTX 4070", vendor: "nvidia" });
  expect(pickGpu(status({ gpus: [gpu({ vendor: "nvidia" }), amd, nvidia] }))).toBe(nvidia);
  expect(pickGpu(status({ gpus: [gpu({ vendor: "nvidia" }), amd] }))).toBe(amd);
  expect(pickGpu(status({ gpus: [gpu({ vendor: "nvidia" })] }))).toBeNull();
  expect(pickGpu(null)).toBeNull();
});

test("running: the selected engine, else the installed one, else cpu", () => {
  const rows: Array<[EngineStatus | null, string]> = [
    [status({ engine: "cuda-13" }), "cuda-13"],
    [status({ engine: "cuda-13", needs_download: true, installed: { engine: "vulkan" } }), "vulkan"],
    [status({ engine: "cuda-13", needs_download: true }), "cpu"],
    [null, ""],
  ];
  for (const [given, running] of rows) expect(runningEngine(given)).toBe(running);
});

describe("gpuCard", () => {
  const GiB = 2 ** 30;
  const gpu = (name: string, vendor: string, vram: number | null = null, compute_capability: string | null = null) => ({ name, vendor, vram, compute_capability });
  const nvidia = gpu("NVIDIA GeForce RTX 4070", "nvidia", 12 * GiB, "8.9");
  const cases: Array<[string, Parameters<typeof gpuCard>, ReturnType<typeof gpuCard>]> = [
    ["a named Apple GPU with memory", [gpu("Apple M3 Pro", "apple", 18 * GiB), null, true], { name: "Apple M3 Pro", bold: false, chip: "", line: "18 GB unified memory" }],
    ["a named Apple GPU without a figure", [gpu("Apple M1", "apple")], { name: "Apple M1", bold: false, chip: "", line: "Unified memory" }],
    ["an unnamed GPU on a Mac", [gpu("", "apple"), null, true], { name: "This Mac's GPU", bold: false, chip: "", line: "Runs models with Metal, which comes with Vemlo" }],
    ["NVIDIA with its driver", [nvidia, "570.133.07"], { name: nvidia.name, bold: true, chip: "12 GB", line: "Compute 8.9, Driver 570.133.07" }],
    ["NVIDIA without a driver", [nvidia], { name: nvidia.name, bold: true, chip: "12 GB", line: "Compute 8.9" }],
    ["another maker: a driver is named only for NVIDIA", [gpu("AMD Radeon RX 7600", "amd", 8 * GiB), "570.133.07"], { name: "AMD Radeon RX 7600", bold: true, chip: "8 GB", line: "" }],
    ["a named GPU without memory or details", [gpu("Intel Arc", "intel", 0)], { name: "Intel Arc", bold: true, chip: "", line: "" }],
    ["no GPU", [null], { name: "No GPU found", bold: false, chip: "", line: "Models run on the CPU" }],
    ["an unnamed GPU elsewhere", [gpu("", "amd", 8 * GiB)], { name: "No GPU found", bold: false, chip: "", line: "Models run on the CPU" }],
  ];
  test.each(cases)("%s", (_name, args, expected) => {
    expect(gpuCard(...args)).toEqual(expected);
  });
});
