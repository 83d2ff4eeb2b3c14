// A daemon whose chat list is broken (repeated ids, null and number entries, entries without an id
// or with fields of the wrong types) in the real program: the panel draws exactly what it draws
// for a clean list of the same good chats, so the bad entries blank nothing, the good chats show
// and the daemon shows as up.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, clickAt, onScreen, panel, screenshot, startTray, statusItem } from "./desktop.mjs";

// Long ago, so both runs show the same relative time.
const GOOD = [
  { id: "s1", name: "Trip notes", created_at: 1500000000000 },
  { id: "s2", name: "Garden plan", created_at: 1400000000000 },
];
const HOSTILE = [
  null,
  GOOD[0],
  { id: "s1", name: "The same id again", created_at: 1600000000000 },
  7,
  "s3",
  { name: "No id", created_at: 1600000000000 },
  { id: 4, name: "A number id", created_at: 1600000000000 },
  { id: "s5", name: ["a list"], created_at: 1600000000000 },
  { id: "s6", name: "A text time", created_at: "1600000000000" },
  GOOD[1],
  GOOD[1],
];
const LIST = "/v1/kestrun/session/list";

// Opens the panel once the daemon was seen up and the list read, and saves it as drawn.
async function drawnPanel(name, sessions) {
  const dir = workdir(name);
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify({ sessions }));
  const host = await startTray({ edge: "top" });
  const app = launch(dir, ["--background"], { FAKE_VEMLO_SCENARIO: scenario });
  const reads = () => app.requests().filter((r) => r.path === LIST && r.status === 200).length;
  try {
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    await until(() => app.requests().some((r) => r.path === "/remote-status") && reads() > 0, {
      what: "a full tick with the daemon up and the chats read",
    });
    const item = await statusItem();
    const before = reads();
    await clickAt(item.x + Math.floor(item.width / 2), item.y + Math.floor(item.height / 2));
    await until(() => onScreen(panel()), { timeout: 5000, every: 20, what: "the panel to open" });
    // Showing the panel reads the list again; then the page has its record and its height.
    await until(() => reads() > before, { what: "the chats read on show" });
    await sleep(1000);
    const p = panel();
    const file = join(artifacts, `process-${name}.png`);
    screenshot(file, { x: p.x, y: p.y, width: p.width, height: p.height });
    assert.ok(app.alive(), `${name}: the program ended`);
    return { file, width: p.width, height: p.height };
  } finally {
    await app.stop();
    await host.stop();
    cleanup(dir);
  }
}

// Pixels that differ by more than a blur of anti-aliasing.
function differing(a, b) {
  const r = spawnSync("compare", ["-metric", "AE", "-fuzz", "10%", a, b, "null:"], { encoding: "utf8" });
  if (r.error || r.status > 1) throw new Error(`compare failed: ${r.error?.message ?? r.stderr}`);
  return Number.parseFloat(r.stderr);
}

test("a broken chat list draws the panel a clean list of its good chats draws", { timeout: 120000 }, async () => {
  const clean = await drawnPanel("chats-clean", GOOD);
  const hostile = await drawnPanel("chats-hostile", HOSTILE);
  const none = await drawnPanel("chats-none", []);
  assert.equal(hostile.height, clean.height, "the hostile list changed the panel's height");
  assert.equal(hostile.width, clean.width);
  const pixels = clean.width * clean.height;
  // The comparison sees chat rows: a panel without chats differs from one with two.
  assert.ok(none.height !== clean.height || differing(none.file, clean.file) > pixels / 200, "no chats looked like two");
  const off = differing(hostile.file, clean.file);
  assert.ok(off <= pixels / 1000, `${off} of ${pixels} pixels differ from the clean list's panel`);
});
