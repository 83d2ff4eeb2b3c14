// The first run inside the real program, from an empty profile: the chat window asks for a
// nickname, then the Atmosphere account (skipped), the GPU engine and the model (its download
// shown until done, then "Start"), all by keyboard, and ends in the working shell with it in use.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, screenshot, xdotool } from "./desktop.mjs";

// No account, no identity, an NVIDIA GPU whose engine is not there yet, one small model on its way.
// The sandbox has no network, so the web view is offline and offers no new download: the model is
// already being fetched when the flow begins.
const SCENARIO = {
  account: null,
  atproto: null,
  sessions: [],
  engine: { gpu: "nvidia", installed: null, bytesPerSec: 20_000_000 },
  models: {
    list: [
      { id: "small", model: "org/small", label: "Gemma 3 1B", default: true, current: false, total: 800_000_000, on_disk: 100_000_000,
        download: { state: "downloading", done: 100_000_000, total: 800_000_000 } },
    ],
    bytesPerSec: 30_000_000,
    verifyMs: 500,
    loadMs: 300,
  },
};

const asked = (app) => app.requests().filter((r) => r.method !== "OPTIONS");
const count = (app, line) => asked(app).filter((r) => `${r.method} ${r.path}` === line).length;
const bodies = (app, line) => asked(app).filter((r) => `${r.method} ${r.path}` === line).map((r) => JSON.parse(r.body));
const key = (...keys) => xdotool("key", "--delay", 80, ...keys);

test("from an empty profile the first run reaches the working shell with the model in use", { timeout: 120000 }, async () => {
  const dir = workdir("welcome");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario });
  const shot = (win, name) => screenshot(join(artifacts, `process-welcome-${name}.png`), win);
  try {
    const win = await until(chatWindow, { what: "the chat window" });
    await until(() => count(app, "GET /v1/kestrun/account/status") >= 1 && app.output.includes("chat page call event:listen answered"), {
      timeout: 20000,
      what: "the chat page up",
    });
    await sleep(1500);
    shot(win, "1-nickname");

    // Step 1: the nickname field has the focus; Enter makes the account.
    xdotool("type", "--delay", 20, "ada");
    key("Return");
    await until(() => count(app, "POST /v1/kestrun/account/create") === 1, { what: "the account made" });
    assert.deepEqual(bodies(app, "POST /v1/kestrun/account/create"), [{ nickname: "ada" }]);
    await sleep(1000);
    shot(win, "2-atmosphere");

    // Step 2: from the handle field, the next stop is "Skip for now".
    key("Tab", "Return");
    await until(() => count(app, "GET /v1/kestrun/engine/status") >= 1, { what: "the engine status asked" });
    await sleep(1500);
    shot(win, "3-engine");

    // Step 3: the heading has the focus; the stops are the recommended engine, "Other engines",
    // "Use the CPU" and "Download CUDA 13".
    key("Tab", "Tab", "Tab", "Tab", "Return");
    await until(() => count(app, "POST /v1/kestrun/engine/download") === 1, { what: "the engine download" });
    await until(() => count(app, "GET /v1/kestrun/model/status") >= 1, { what: "the model list asked" });
    await sleep(1000);
    shot(win, "4-downloading");

    // Step 4: the download ends and the list is read again; then the picker and "Start".
    await until(() => count(app, "GET /v1/kestrun/model/status") >= 2, { timeout: 30000, what: "the download done" });
    await sleep(1500);
    shot(win, "4-model");
    key("Tab", "Tab", "Return");
    await until(() => count(app, "POST /v1/kestrun/model/select") === 1, { timeout: 30000, what: "the model selected" });
    assert.deepEqual(bodies(app, "POST /v1/kestrun/model/select"), [{ model: "org/small" }]);
    await until(() => count(app, "GET /v1/kestrun/session/list") >= 1 && count(app, "POST /v1/kestrun/server/start") >= 1, {
      timeout: 30000,
      what: "the working shell",
    });
    // The account was looked up twice: once empty at start, once found after the flow.
    assert.ok(count(app, "GET /v1/kestrun/account/status") >= 2);
    await sleep(2000);
    shot(win, "5-shell");
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
