import { describe, expect, test, vi } from "vitest";
import { ApiError } from "$lib/app/daemon/error";
import { deleteModel, rowActions, runModel, type Deps, type RowActions, type RowContext } from "./actions";
import type { ModelEntry } from "./entries";
import { describeModel } from "./rules";

const entry = (over: Partial<ModelEntry> = {}): ModelEntry => ({
  key: "id:a",
  id: "a",
  model: "org/a",
  label: "Alpha",
  default: false,
  current: false,
  download: { state: "" },
  total: 4_000_000_000,
  on_disk: 0,
  free_disk: 100_000_000_000,
  ...over,
});

const idle: RowContext = { confirming: null, inUse: false, server: "off", busy: false };
const done = { download: { state: "done" } };
const paused = { download: { state: "paused", done: 1, total: 4 } };

describe("rowActions", () => {
  // Each row: name, entry, offline, context, actions.
  const rows: Array<[string, Partial<ModelEntry>, boolean, Partial<RowContext>, RowActions]> = [
    ["confirming a ready model in use", done, false, { confirming: "org/a", inUse: true },
      { kind: "confirm", question: "Chats use it. Unload and delete it?", button: "Delete" }],
    ["confirming a ready model", done, false, { confirming: "org/a" },
      { kind: "confirm", question: "Delete it from this computer?", button: "Delete" }],
    ["confirming a download", paused, false, { confirming: "org/a" }, { kind: "confirm", question: "Discard the download?", button: "Discard" }],
    ["another row confirming", done, false, { confirming: "org/b" }, { kind: "ready", run: "run" }],
    ["ready, in use, starting", done, false, { inUse: true, server: "starting" }, { kind: "ready", run: "starting" }],
    ["ready, in use, on", done, false, { inUse: true, server: "on" }, { kind: "ready", run: "eject" }],
    ["ready, in use, off", done, false, { inUse: true }, { kind: "ready", run: "run" }],
    ["ready, not in use, server on", done, false, { server: "on" }, { kind: "ready", run: "run" }],
    ["downloading", { download: { state: "downloading" } }, false, { busy: true }, { kind: "pause" }],
    ["verifying", { download: { state: "verifying" } }, false, { busy: true }, { kind: "pause" }],
    ["not fetched", {}, false, {}, { kind: "fetch", label: "Download", discard: false, disabled: false }],
    ["not fetched while another downloads", {}, false, { busy: true }, { kind: "fetch", label: "Download", discard: false, disabled: true }],
    ["paused", paused, false, {}, { kind: "fetch", label: "Continue", discard: true, disabled: false }],
    ["paused while another downloads", paused, false, { busy: true }, { kind: "fetch", label: "Continue", discard: true, disabled: true }],
    ["failed", { download: { state: "failed" } }, false, {}, { kind: "fetch", label: "Download", discard: false, disabled: false }],
    // Blocked rows.
    ["offline", {}, true, {}, { kind: "fetch", label: "Download", discard: false, disabled: true }],
    ["paused, offline: can still be discarded", paused, true, {}, { kind: "fetch", label: "Continue", discard: true, disabled: true }],
    ["paused, short of disk: can still be discarded", { ...paused, free_disk: 0 }, false, {},
      { kind: "fetch", label: "Continue", discard: true, disabled: true }],
    ["short of disk", { free_disk: 0 }, false, {}, { kind: "none" }],
    ["no model reference", { model: null }, false, {}, { kind: "none" }],
    ["no model reference, on disk", { model: null, ...done }, false, {}, { kind: "none" }],
    ["unavailable", { error: "x", model: null }, false, {}, { kind: "fetch", label: "Download", discard: false, disabled: true }],
  ];
  test.each(rows)("%s", (_name, over, offline, context, actions) => {
    const model = entry(over);
    expect(rowActions(model, describeModel(model, offline), { ...idle, ...context })).toEqual(actions);
  });
});

function deps(list: ModelEntry[], inUse: ModelEntry | null, removed: () => Promise<{ freed: number; current: string | null }>) {
  const shown: string[] = [];
  const d = {
    models: { list, inUse, use: vi.fn(async () => {}), remove: vi.fn(removed) },
    app: { server: "off" as const, ping: vi.fn(async () => true), startServer: vi.fn(async () => {}), stopServer: vi.fn(async () => {}) },
    toasts: { show: (text: string) => void shown.push(text) },
  };
  return { d: d as unknown as Deps & typeof d, shown };
}

describe("deleteModel", () => {
  const alpha = entry();
  const beta = entry({ key: "id:b", id: "b", model: "org/b", label: "Beta" });

  test("not in use: deleted with what it freed, no unload, no ping", async () => {
    const { d, shown } = deps([alpha, beta], beta, async () => ({ freed: 2_500_000_000, current: "org/b" }));
    await deleteModel(alpha, d);
    expect(d.models.remove).toHaveBeenCalledWith("org/a", false);
    expect(shown).toEqual(["Deleted Alpha, 2.5 GB freed"]);
    expect(d.app.ping).not.toHaveBeenCalled();
  });

  test("in use: unloads, names the model chats use now, and pings", async () => {
    const { d, shown } = deps([alpha, beta], alpha, async () => ({ freed: 1, current: "org/b" }));
    await deleteModel(alpha, d);
    expect(d.models.remove).toHaveBeenCalledWith("org/a", true);
    expect(shown).toEqual(["Deleted Alpha. Chats use Beta now"]);
    expect(d.app.ping).toHaveBeenCalledTimes(1);
  });

  test.each([null, "org/gone"])("in use, and the daemon names no listed model (%s)", async (current) => {
    const { d, shown } = deps([alpha], alpha, async () => ({ freed: 1, current }));
    await deleteModel(alpha, d);
    expect(shown).toEqual(["Deleted Alpha. Download a model to keep chatting"]);
  });

  test("a failure is a toast of its message", async () => {
    const { d, shown } = deps([alpha], null, async () => {
      throw new ApiError(409, "The model is loading");
    });
    await deleteModel(alpha, d);
    expect(shown).toEqual(["The model is loading"]);
    expect(d.app.ping).not.toHaveBeenCalled();
  });
});

describe("runModel", () => {
  test("selects a model chats do not use, then starts the server when it is off", async () => {
    const alpha = entry();
    const { d } = deps([alpha], null, async () => ({ freed: 0, current: null }));
    await runModel(alpha, d);
    expect(d.models.use).toHaveBeenCalledWith("org/a");
    expect(d.app.startServer).toHaveBeenCalledTimes(1);
  });

  test("the model in use is not selected again; a server already starting is left alone", async () => {
    const alpha = entry();
    const { d } = deps([alpha], alpha, async () => ({ freed: 0, current: null }));
    (d.app as { server: string }).server = "starting";
    await runModel(alpha, d);
    expect(d.models.use).not.toHaveBeenCalled();
    expect(d.app.startServer).not.toHaveBeenCalled();
  });
});
