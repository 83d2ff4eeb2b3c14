// The settings dialog inside the real program's chat window: the sidebar's Settings entry opens it
// modally, the Engine tab loads the engine status, and the About tab reads the daemon's version
// from its root through the web view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, root, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, clickAt, screenshot } from "./desktop.mjs";

const ZOOM = 1.15;

const SCENARIO = {
  account: { id: "did:key:z6MkSettingsProcess", nickname: "ada" },
  server: { running: true },
  version: "3.1.4-beta.2\n",
  engine: { gpu: "nvidia" },
};

const asked = (app, line) => app.requests().filter((r) => `${r.method} ${r.path}` === line).length;

// The mean brightness of the sidebar's strip left of the dialog (its icons and labels): the modal's
// backdrop dims it once the dialog is up.
function brightness(file) {
  const strip = `${Math.round(40 * ZOOM)}x${Math.round(120 * ZOOM)}+${Math.round(4 * ZOOM)}+${Math.round(90 * ZOOM)}`;
  const r = spawnSync("convert", [file, "-crop", strip, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`convert failed: ${r.stderr}`);
  return Number(r.stdout.trim());
}

test("the Settings entry opens the dialog; Engine loads the status and About reads the version", { timeout: 90000 }, async () => {
  const dir = workdir("settings");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario });
  try {
    const win = await until(chatWindow, { what: "the chat window" });
    await until(() => asked(app, "GET /v1/kestrun/engine/status") >= 1, { timeout: 30000, what: "the ready loads" });
    await sleep(1500);
    const shell = join(artifacts, "process-settings-0.png");
    screenshot(shell, win);

    // The sidebar's Settings entry: the fourth row under the brand.
    const at = (x, y) => clickAt(win.x + Math.round(x * ZOOM), win.y + Math.round(y * ZOOM));
    await at(60, 164);
    await sleep(1000);
    const general = join(artifacts, "process-settings-general.png");
    screenshot(general, win);
    const [before, after] = [brightness(shell), brightness(general)];
    assert.ok(after < before * 0.7, `the backdrop dims the sidebar: ${before} -> ${after}`);

    // The tab column: 860px wide dialog centred, tabs 34px apart from the first at 108px.
    const left = Math.max(16, (win.width / ZOOM - 860) / 2);
    const engineLoads = asked(app, "GET /v1/kestrun/engine/status");
    await at(left + 40, 108 + 2 * 34);
    await until(() => asked(app, "GET /v1/kestrun/engine/status") > engineLoads, { what: "the engine pane's load" });
    await sleep(800);
    screenshot(join(artifacts, "process-settings-engine.png"), win);

    await at(left + 40, 108 + 3 * 34);
    await until(() => asked(app, "GET /") >= 1, { what: "the version read" });
    await sleep(800);
    screenshot(join(artifacts, "process-settings-about.png"), win);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
