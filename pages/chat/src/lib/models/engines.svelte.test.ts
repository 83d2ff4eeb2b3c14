import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { ApiError } from "$lib/app/daemon/error";
import { EngineStore, FOLLOW_RETRY_MS } from "./engines.svelte";
import { fakeDaemon } from "$lib/testing/fake-daemon";

const GIB = 2 ** 30;

const status = (over: Record<string, unknown> = {}) => ({
  gpus: [{ name: "NVIDIA GeForce RTX 4070", vendor: "nvidia", vram: 12 * GIB, compute_capability: "8.9" }],
  nvidia_driver: "550.54",
  engine: "cuda-13",
  pick: "auto",
  auto: "cuda-13",
  needs_download: false,
  installed: { engine: "cuda-13" },
  engines: [
    { engine: "cuda-13", label: "CUDA 13", download: 400_000_000 },
    { engine: "cpu", label: "CPU", download: 0 },
  ],
  download: { state: "" },
  override: null,
  llama_cpp: "b5000",
  ...over,
});

function store(answer: (path: string) => unknown) {
  const fake = fakeDaemon((path) => answer(path));
  return { engines: new EngineStore(fake.client), ...fake };
}

const busy = { engine: "cuda-13", state: "downloading", done: 1, total: 4, bytes_per_sec: 1 };
const statusLoads = (requests: Array<{ path: string }>) => requests.filter((r) => r.path === "engine/status").length;

describe("load and the derived values", () => {
  test("reads the status; a failure keeps it and says why", async () => {
    let fail = false;
    const { engines } = store(() => (fail ? new ApiError(500, "no GPU probe") : status()));
    await engines.load();
    expect(engines.gpu?.name).toBe("NVIDIA GeForce RTX 4070");
    expect(engines.usableVram).toBe(12 * GIB);
    expect(engines.running).toBe("cuda-13");
    expect(engines.apple).toBe(false);
    expect([engines.label("cuda-13"), engines.label("vulkan"), engines.label(null)]).toEqual(["CUDA 13", "vulkan", ""]);
    fail = true;
    await engines.load();
    expect(engines.reason).toBe("no GPU probe");
    expect(engines.status?.engine).toBe("cuda-13");
  });

  test("an Apple GPU on metal counts three quarters of its memory", async () => {
    const { engines } = store(() =>
      status({ gpus: [{ name: "Apple M2", vendor: "apple", vram: 16 * GIB }], engine: "metal", nvidia_driver: null }),
    );
    await engines.load();
    expect(engines.apple).toBe(true);
    expect(engines.usableVram).toBe(12 * GIB);
  });

  test("a status with broken lists keeps what it can read", async () => {
    const { engines } = store(() =>
      status({ gpus: [null, "x", { name: 5, vendor: "amd" }], engines: [null, { engine: "cpu" }, { engine: "cpu", label: "Again" }, { label: "no id" }] }),
    );
    await engines.load();
    expect(engines.status?.gpus).toEqual([{ name: "", vendor: "amd", vram: null, compute_capability: null }]);
    expect(engines.status?.engines).toEqual([{ engine: "cpu", label: "cpu", download: 0, unavailable: null }]);
    expect(engines.gpu).toBeNull();
  });
});

describe("following the engine download", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  test("a busy status is followed; events land in the status; one reader at a time", async () => {
    let current = status({ download: busy });
    const { engines, opened } = store(() => current);
    await engines.load();
    await engines.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toHaveLength(1);
    expect(opened[0].path).toBe("engine/download");
    opened[0].feed.push({ engine: "cuda-13", state: "unpacking" });
    await vi.advanceTimersByTimeAsync(0);
    expect(engines.status?.download.state).toBe("unpacking");
    // A normal end with the download finished reloads at once and follows no more.
    current = status({ download: { engine: "cuda-13", state: "done" } });
    opened[0].feed.end();
    await vi.advanceTimersByTimeAsync(0);
    expect(engines.status?.download.state).toBe("done");
    expect(engines.following).toBe(false);
    await vi.advanceTimersByTimeAsync(FOLLOW_RETRY_MS * 3);
    expect(opened).toHaveLength(1);
  });

  test("a broken stream waits 2,000 ms before the reload", async () => {
    const { engines, opened, requests } = store(() => status({ download: busy }));
    await engines.load();
    await vi.advanceTimersByTimeAsync(0);
    opened[0].feed.fail();
    await vi.advanceTimersByTimeAsync(FOLLOW_RETRY_MS - 1);
    expect(statusLoads(requests)).toBe(1);
    expect(opened).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusLoads(requests)).toBe(2);
    expect(opened).toHaveLength(2);
  });

  test("a stream that ends while the download stays busy is not reopened in a tight loop", async () => {
    const { engines, opened, requests } = store(() => status({ download: busy }));
    await engines.load();
    await vi.advanceTimersByTimeAsync(0);
    opened[0].feed.end();
    await vi.advanceTimersByTimeAsync(0);
    // Reloaded at once, but the stream opens again only after the quiet time.
    expect(statusLoads(requests)).toBe(2);
    expect(opened).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(FOLLOW_RETRY_MS);
    expect(opened).toHaveLength(2);
  });

  test("select, download, pause and delete", async () => {
    let current = status();
    const { engines, requests, opened } = store((path) => {
      if (path === "engine/select") return status({ engine: "vulkan", pick: "vulkan", needs_download: true, download: busy });
      if (path === "engine/download") return busy;
      if (path === "engine/download/pause") return { engine: "cuda-13", state: "paused", done: 2, total: 4 };
      if (path === "engine/delete") return { freed: 400_000_000 };
      return current;
    });
    await engines.load();
    await engines.select("vulkan");
    expect(engines.status?.engine).toBe("vulkan");
    expect(engines.running).toBe("cuda-13");
    await vi.advanceTimersByTimeAsync(0);
    expect(opened).toHaveLength(1);
    await engines.pause();
    expect(engines.status?.download.state).toBe("paused");
    await engines.download();
    expect(engines.status?.download.state).toBe("downloading");
    current = status({ installed: null });
    expect(await engines.delete()).toBe(400_000_000);
    expect(requests.filter((r) => r.method === "POST").map((r) => [r.path, r.body])).toEqual([
      ["engine/select", { engine: "vulkan" }],
      ["engine/download/pause", {}],
      ["engine/download", {}],
      ["engine/delete", {}],
    ]);
  });
});
