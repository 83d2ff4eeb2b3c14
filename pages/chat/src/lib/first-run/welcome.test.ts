// The first run's step rules over the daemon's engine status and model list as the stores read them.
import { describe, expect, test } from "vitest";
import { engineStatus, modelEntries } from "$lib/models/entries";
import { describeModel } from "$lib/models/rules";
import {
  backgroundLine,
  CPU_ONLY,
  engineCase,
  initialChoice,
  modelButton,
  otherEngines,
  passesEngineStep,
  pickedEngine,
  readyLine,
  recommendedEngine,
} from "./welcome";

const ENGINES = [
  { engine: "cuda-13", label: "CUDA 13", download: 412_316_860 },
  { engine: "cuda-12", label: "CUDA 12", download: 389_021_696 },
  { engine: "vulkan", label: "Vulkan", download: 38_797_312 },
  { engine: "cpu", label: "CPU", download: 0 },
  { engine: "metal", label: "Metal", download: 0, unavailable: "Only on a Mac" },
];

const status = (over: Record<string, unknown> = {}) =>
  engineStatus({ engine: "cuda-13", needs_download: true, engines: ENGINES, download: { state: "none" }, ...over })!;

const ids = (list: Array<{ engine: string }>) => list.map((e) => e.engine);

describe("engines", () => {
  test("the recommended engine is the selected one; the others are available, downloadable and not it", () => {
    expect(recommendedEngine(status())?.label).toBe("CUDA 13");
    expect(ids(otherEngines(status()))).toEqual(["cuda-12", "vulkan"]);
    expect(ids(otherEngines(status({ engine: "vulkan" })))).toEqual(["cuda-13", "cuda-12"]);
    expect(otherEngines(null)).toEqual([]);
    // A selected engine missing from the list recommends nothing, and every available one is "other".
    expect(recommendedEngine(status({ engine: "rocm" }))).toBeNull();
    expect(ids(otherEngines(status({ engine: "rocm" })))).toEqual(["cuda-13", "cuda-12", "vulkan"]);
  });

  const picks: Array<[string | null, string | null]> = [
    [null, "cuda-13"],
    ["vulkan", "vulkan"],
    ["cuda-13", "cuda-13"],
    ["metal", "cuda-13"], // unavailable: never picked
    ["cpu", "cuda-13"], // nothing to download
    ["gone", "cuda-13"],
  ];
  test.each(picks)("a pick of %s uses %s", (pick, expected) => {
    expect(pickedEngine(status(), pick)?.engine ?? null).toBe(expected);
  });

  const cases: Array<[string, ReturnType<typeof status> | null, string, string]> = [
    ["no status, no reason", null, "", "loading"],
    ["no status, a reason", null, "Can't reach Vemlo", "failed"],
    ["a status without a download state", status({ download: null }), "", "loading"],
    ["an earlier status kept after a failed reload", status(), "Can't reach Vemlo", "choose"],
    ["a download running", status({ download: { state: "downloading", engine: "cuda-13" } }), "", "busy"],
    ["unpacking", status({ download: { state: "unpacking" } }), "", "busy"],
    ["checking", status({ download: { state: "checking" } }), "", "busy"],
    ["a paused download", status({ download: { state: "paused" } }), "", "choose"],
    ["the engine installed", status({ needs_download: false }), "", "ready"],
    ["no recommended engine", status({ engine: "rocm" }), "", "ready"],
    ["the CPU", status({ engine: "cpu", needs_download: false }), "", "ready"],
  ];
  test.each(cases)("engine case: %s", (_name, given, reason, expected) => {
    expect(engineCase(given, reason)).toBe(expected);
  });

  test("the step passes on an override or a Metal engine, not otherwise", () => {
    expect(passesEngineStep(status({ override: "vulkan" }), false)).toBe(true);
    expect(passesEngineStep(status(), true)).toBe(true);
    expect(passesEngineStep(status(), false)).toBe(false);
    expect(passesEngineStep(null, false)).toBe(false);
  });

  test("the ready line names the CPU case apart", () => {
    expect(readyLine("cpu", "CPU")).toBe(CPU_ONLY);
    expect(readyLine("vulkan", "Vulkan")).toBe("Vulkan is ready.");
  });

  test("the background line shows only while downloading, with the engine's label and percentage", () => {
    const label = (id: string | null) => (id === "cuda-13" ? "CUDA 13" : (id ?? ""));
    const at = (download: unknown) => backgroundLine(status({ download }), label);
    expect(at({ state: "downloading", engine: "cuda-13", done: 103_079_215, total: 412_316_860 })).toBe(
      "CUDA 13 is downloading in the background, 25%",
    );
    expect(at({ state: "downloading", engine: "cuda-13" })).toBe("CUDA 13 is downloading in the background, 0%");
    expect(at({ state: "unpacking", engine: "cuda-13" })).toBe("");
    expect(at({ state: "paused", engine: "cuda-13", done: 1, total: 2 })).toBe("");
    expect(backgroundLine(null, label)).toBe("");
  });
});

describe("models", () => {
  const raw = (id: string, over: Record<string, unknown> = {}) => ({
    id,
    model: `org/${id}`,
    label: id,
    download: { state: "none" },
    total: 2_000_000_000,
    on_disk: 0,
    free_disk: 50_000_000_000,
    ...over,
  });

  const choices: Array<[string, unknown[], string | null, string | null]> = [
    ["an earlier pick stays", [raw("a", { current: true })], "org/b", "org/b"],
    ["the one in use first", [raw("a", { default: true }), raw("b", { current: true })], null, "org/b"],
    ["else the default", [raw("a"), raw("b", { default: true })], null, "org/b"],
    ["else nothing", [raw("a"), raw("b")], null, null],
    ["an entry in use without a reference is passed over", [raw("a", { current: true, model: null }), raw("b", { default: true })], null, "org/b"],
    ["an empty list", [], null, null],
  ];
  test.each(choices)("initial choice: %s", (_name, list, chosen, expected) => {
    expect(initialChoice(modelEntries({ models: list }), chosen)).toBe(expected);
  });

  const buttons: Array<[string, Record<string, unknown> | null, string]> = [
    ["nothing chosen", null, "Download and start"],
    ["not downloaded", {}, "Download and start"],
    ["paused", { download: { state: "paused", done: 1, total: 2 } }, "Continue download"],
    ["failed", { download: { state: "failed", done: 1, total: 2 } }, "Download and start"],
    ["on disk", { download: { state: "done" }, on_disk: 2_000_000_000 }, "Start"],
  ];
  test.each(buttons)("the model button: %s", (_name, over, expected) => {
    const entry = over ? modelEntries({ models: [raw("a", over)] })[0] : null;
    expect(modelButton(entry, entry ? describeModel(entry, false) : null)).toBe(expected);
  });
});
