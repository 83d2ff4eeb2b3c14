import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ApiError } from "$lib/app/daemon/error";
import { fakeDaemon } from "$lib/testing/fake-daemon";
import { ModelStore, REOPEN_MS } from "./models.svelte";

const raw = (id: string, over: Record<string, unknown> = {}) => ({
  id,
  model: `org/${id}`,
  label: id.toUpperCase(),
  default: false,
  current: false,
  download: { state: "" },
  total: 4_000_000_000,
  on_disk: 0,
  free_disk: 50_000_000_000,
  ...over,
});

function store(models: () => unknown[], other: (path: string, body: unknown) => unknown = () => ({})) {
  const fake = fakeDaemon((path, body) => (path === "model/status" ? { models: models() } : other(path, body)));
  return { models: new ModelStore(fake.client), ...fake };
}

const loads = (requests: Array<{ path: string }>) => requests.filter((r) => r.path === "model/status").length;

describe("load", () => {
  test("takes the list and clears the reason; a failure keeps the list and says why", async () => {
    let fail = false;
    const { models } = store(() => {
      if (fail) throw new ApiError(500, "disk unreadable");
      return [raw("a", { default: true }), raw("b", { current: true })];
    });
    await models.load();
    expect(models.list.map((e) => e.id)).toEqual(["a", "b"]);
    expect(models.inUse?.id).toBe("b");
    fail = true;
    await models.load();
    expect(models.reason).toBe("disk unreadable");
    expect(models.list).toHaveLength(2);
    fail = false;
    await models.load();
    expect(models.reason).toBe("");
  });

  test("in use: the current entry, else the default, else none; active: the first entry being fetched", async () => {
    let list = [raw("a"), raw("b", { default: true }), raw("c", { download: { state: "verifying" } })];
    const { models } = store(() => list);
    await models.load();
    expect(models.inUse?.id).toBe("b");
    expect(models.active?.id).toBe("c");
    list = [raw("a", { error: "x", download: { state: "downloading" } }), raw("b")];
    await models.load();
    expect(models.inUse).toBeNull();
    expect(models.active).toBeNull();
  });

  // One bad entry never blanks the list; every row gets a key of its own.
  const bad: Array<[string, unknown[], string[]]> = [
    ["nulls and non-records", [null, raw("a"), 7, "x", [raw("b")]], ["id:a"]],
    ["a repeated id keeps the first", [raw("a", { label: "First" }), raw("a", { label: "Again" }), raw("b")], ["id:a", "id:b"]],
    ["a missing or empty id", [{ ...raw("a"), id: undefined }, raw(""), raw("b")], ["#0", "#1", "id:b"]],
    ["a number id", [raw("a"), { ...raw("n"), id: 7 }], ["id:a", "id:7"]],
  ];
  test.each(bad)("%s", async (_name, sent, keys) => {
    const { models } = store(() => sent);
    await models.load();
    expect(models.reason).toBe("");
    expect(models.list.map((e) => e.key)).toEqual(keys);
    expect(new Set(models.list.map((e) => e.key)).size).toBe(keys.length);
  });

  test("members of the wrong type read as missing", async () => {
    const { models } = store(() => [raw("a", { total: "big", download: null, label: 5, current: "yes", free_disk: -1 })]);
    await models.load();
    expect(models.list[0]).toMatchObject({ total: null, download: { state: "" }, label: "org/a", current: false, free_disk: -1 });
  });
});

describe("watch", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("applies events to their entry, ignores unknown or broken ones, reloads on done", async () => {
    const { models, opened, requests } = store(() => [raw("a"), raw("b", { error: "x" })]);
    await models.load();
    void models.watch();
    await vi.advanceTimersByTimeAsync(0);
    const feed = opened[0].feed;
    feed.push({ model: "org/a", state: "downloading", done: 1, total: 4, bytes_per_sec: 2 });
    feed.push({ model: "org/zzz", state: "downloading", done: 1, total: 4 });
    feed.push({ model: "org/b", state: "downloading", done: 1, total: 4 });
    feed.push("not json");
    feed.push(null);
    feed.push({ state: "done" });
    feed.push({ model: 7, state: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(models.list[0].download).toEqual({ state: "downloading", done: 1, total: 4, bytes_per_sec: 2 });
    expect(models.list[1].download).toEqual({ state: "" });
    expect(loads(requests)).toBe(1);
    // The stream stays open after a broken event.
    feed.push({ model: "org/a", state: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(loads(requests)).toBe(2);
    expect(requests.some((r) => r.path === "model/select")).toBe(false);
    expect(opened).toHaveLength(1);
  });

  test("reopens 2,000 ms after the stream ends or fails, with a reload, and not before", async () => {
    const { models, opened, requests } = store(() => [raw("a")]);
    void models.watch();
    await vi.advanceTimersByTimeAsync(0);
    opened[0].feed.end();
    await vi.advanceTimersByTimeAsync(REOPEN_MS - 1);
    expect(opened).toHaveLength(1);
    expect(loads(requests)).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads(requests)).toBe(1);
    expect(opened).toHaveLength(2);
    opened[1].feed.fail(new ApiError(0, "Can't reach Vemlo"));
    await vi.advanceTimersByTimeAsync(REOPEN_MS - 1);
    expect(opened).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(opened).toHaveLength(3);
    expect(opened.every((o) => o.path === "model/events")).toBe(true);
  });

  test("a second watch returns at once and opens nothing", async () => {
    const { models, opened } = store(() => []);
    void models.watch();
    await expect(models.watch()).resolves.toBeUndefined();
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toHaveLength(1);
  });

  test("done for the model to use selects it; a failed selection falls back to a plain reload", async () => {
    let selectFails = false;
    const { models, opened, requests } = store(
      () => [raw("a"), raw("b")],
      (path) => (path === "model/select" && selectFails ? new ApiError(500, "no") : { state: "downloading", done: 0, total: 4 }),
    );
    await models.load();
    void models.watch();
    await vi.advanceTimersByTimeAsync(0);
    await models.downloadToUse("org/a");
    expect(models.useAfterDownload).toBe("org/a");
    opened[0].feed.push({ model: "org/b", state: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.filter((r) => r.path === "model/select")).toHaveLength(0);
    opened[0].feed.push({ model: "org/a", state: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(requests.filter((r) => r.path === "model/select")).toEqual([{ path: "model/select", method: "POST", body: { model: "org/a" } }]);
    expect(models.useAfterDownload).toBeNull();
    expect(models.selecting?.model).toBe("org/a");
    await expect(models.selecting?.done).resolves.toBeUndefined();

    await models.downloadToUse("org/b");
    selectFails = true;
    const before = loads(requests);
    opened[0].feed.push({ model: "org/b", state: "done" });
    await vi.advanceTimersByTimeAsync(0);
    expect(loads(requests)).toBe(before + 1);
    // Whoever waits on the selection learns that it failed.
    expect(models.selecting?.model).toBe("org/b");
    await expect(models.selecting?.done).rejects.toThrow("no");
  });
});

describe("actions", () => {
  test("download and pause apply their answer as an event of the model asked about", async () => {
    const { models, requests } = store(
      () => [raw("a")],
      (path) => (path === "model/download" ? { model: "org/other", state: "downloading", done: 3, total: 9 } : { state: "paused", done: 4, total: 9 }),
    );
    await models.load();
    await models.download("org/a");
    expect(models.list[0].download).toEqual({ state: "downloading", done: 3, total: 9 });
    expect(models.active?.id).toBe("a");
    await models.pause("org/a");
    expect(models.list[0].download).toEqual({ state: "paused", done: 4, total: 9 });
    expect(requests.slice(1).map((r) => [r.path, r.method, r.body])).toEqual([
      ["model/download", "POST", { model: "org/a" }],
      ["model/download/pause", "POST", { model: "org/a" }],
    ]);
  });

  test("a downloadToUse whose request fails leaves nothing marked for use", async () => {
    const { models } = store(() => [raw("a")], () => new ApiError(507, "Not enough space"));
    await models.load();
    await expect(models.downloadToUse("org/a")).rejects.toThrow("Not enough space");
    expect(models.useAfterDownload).toBeNull();
  });

  test("use clears the model to use, selects and reloads; remove sends unload and answers what was freed", async () => {
    const { models, requests } = store(
      () => [raw("a")],
      (path) => (path === "model/delete" ? { freed: 4_000_000_000, current: "org/b" } : {}),
    );
    await models.load();
    await models.downloadToUse("org/a");
    await models.use("org/b");
    expect(models.useAfterDownload).toBeNull();
    expect(requests.slice(-2).map((r) => r.path)).toEqual(["model/select", "model/status"]);
    expect(await models.remove("org/a")).toEqual({ freed: 4_000_000_000, current: "org/b" });
    expect(await models.remove("org/a", true)).toEqual({ freed: 4_000_000_000, current: "org/b" });
    const deletes = requests.filter((r) => r.path === "model/delete").map((r) => r.body);
    expect(deletes).toEqual([{ model: "org/a", unload: false }, { model: "org/a", unload: true }]);
    expect(requests.at(-1)?.path).toBe("model/status");
  });
});
