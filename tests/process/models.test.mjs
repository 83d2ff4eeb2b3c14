// The models page inside the real program's chat window: the sidebar's Models entry opens it, and
// a download the fake daemon runs shows its progress growing, bar and ring alike.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, clickAt, screenshot } from "./desktop.mjs";

const TOTAL = 5_027_783_488;

const SCENARIO = {
  account: { id: "did:key:z6MkModelsProcess", nickname: "ada" },
  server: { running: true },
  models: {
    list: [
      { id: "mid", model: "org/mid", label: "Qwen3 4B", default: true, current: true, total: 2_497_280_256, on_disk: 2_497_280_256,
        download: { state: "done", done: 2_497_280_256, total: 2_497_280_256 } },
      { id: "big", model: "org/big", label: "Qwen3 8B", default: false, current: false, total: TOTAL, on_disk: 500_000_000,
        download: { state: "downloading", done: 500_000_000, total: TOTAL } },
    ],
    // About 2 % a second: the bar grows visibly between two looks, and the download outlasts the test.
    bytesPerSec: 100_000_000,
  },
};

// The signal yellow's pixels in a PNG: the progress bar's fill, the sidebar's ring and the few
// yellow marks that do not change (the GPU card's chip icon, "Default", the live dot).
function yellowPixels(file) {
  const r = spawnSync("convert", [file, "-fuzz", "12%", "-fill", "black", "+opaque", "#f7ff61", "-fill", "white", "-opaque", "#f7ff61",
    "-format", "%[fx:round(mean*w*h)]", "info:"], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
  return Number(r.stdout.trim());
}

const asked = (app, line) => app.requests().filter((r) => `${r.method} ${r.path}` === line).length;

test("the chat window's Models entry opens the models page, where a download shows its progress", { timeout: 90000 }, async () => {
  const dir = workdir("models");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario });
  try {
    const win = await until(chatWindow, { what: "the chat window" });
    // The loads on entry into "ready": the list, its event stream and the engine status.
    await until(
      () => asked(app, "GET /v1/kestrun/model/status") >= 1 && asked(app, "GET /v1/kestrun/model/events") >= 1 && asked(app, "GET /v1/kestrun/engine/status") >= 1,
      { timeout: 30000, what: "the ready loads" },
    );
    await sleep(1500);
    // The sidebar's Models entry: the third row under the brand (page zoom 1.15).
    await clickAt(win.x + Math.round(60 * 1.15), win.y + Math.round(131 * 1.15));
    await sleep(1500);
    const first = join(artifacts, "process-models-1.png");
    const second = join(artifacts, "process-models-2.png");
    screenshot(first, win);
    await sleep(4000);
    screenshot(second, win);
    const [before, after] = [yellowPixels(first), yellowPixels(second)];
    // Four seconds at 2 % a second: the bar alone gains well over a hundred pixels.
    assert.ok(after > before + 100, `the progress grows: ${before} -> ${after} yellow pixels`);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
