// The status item and the panel of the real program under Xvfb, with trayer as the tray host and
// xdotool as the user's hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { spawnSync } from "node:child_process";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import {
  artifacts, clickAt, geometry, onScreen, panel, screenshot, startTray, statusItem, windows, xdotool,
} from "./desktop.mjs";

const SCREEN_WIDTH = 1600;
const PANEL_WIDTH = 380;

// Starts the program beside a tray and waits for the panel's warm-up to end.
async function start(name, tray = { edge: "top" }) {
  const dir = workdir(name);
  const host = tray ? await startTray(tray) : null;
  // GTK's assertions end the program here: a start beside a tray trips none.
  const app = launch(dir, ["--background"], { G_DEBUG: "fatal-criticals" });
  let item = null;
  try {
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    item = host ? await statusItem() : null;
  } catch (error) {
    // A start that fails leaves nothing running, or this file would never end.
    await app.stop();
    await host?.stop();
    throw error;
  }
  return {
    dir, app, host, item,
    async stop() {
      await app.stop();
      await host?.stop();
      cleanup(dir);
    },
  };
}

const centre = (item) => ({ x: item.x + Math.floor(item.width / 2), y: item.y + Math.floor(item.height / 2) });
const shown = () => onScreen(panel());
const waitShown = (what = "the panel to open") => until(shown, { timeout: 5000, every: 20, what });
const waitHidden = (what = "the panel to close") => until(() => !panel().viewable, { timeout: 5000, every: 20, what });

test("a click opens the panel under the item; a second click, a click elsewhere and Escape close it", { timeout: 90000 }, async () => {
  const run = await start("click");
  try {
    const { item } = run;
    const c = centre(item);
    screenshot(join(artifacts, "status-item.png"), { x: item.x - 60, y: 0, width: item.width + 120, height: 40 });
    assert.ok(!panel().viewable, "hidden after the warm-up");

    await clickAt(c.x, c.y);
    await waitShown();
    const open = panel();
    const expectedX = Math.min(Math.max(c.x - PANEL_WIDTH / 2, 8), SCREEN_WIDTH - PANEL_WIDTH - 8);
    assert.ok(Math.abs(open.x - expectedX) <= 1, `x ${open.x}, expected about ${expectedX}`);
    assert.equal(open.y, 24, "its top edge right under the tray");
    assert.equal(open.width, PANEL_WIDTH);
    await sleep(300);  // settled and drawn
    screenshot(join(artifacts, "panel-open.png"), { x: open.x - 20, y: 0, width: open.width + 40, height: open.y + open.height + 20 });

    await sleep(250);  // past the re-open guard of the opening click's own dismissals
    await clickAt(c.x, c.y);
    await waitHidden("the second click to close it");

    await sleep(250);
    await clickAt(c.x, c.y);
    await waitShown();
    await clickAt(200, 600);  // elsewhere on the screen
    await waitHidden("a click elsewhere to close it");

    await sleep(250);
    await clickAt(c.x, c.y);
    await waitShown();
    await sleep(100);
    xdotool("key", "Escape");
    await waitHidden("Escape to close it");
    assert.ok(run.app.alive());
  } finally {
    await run.stop();
  }
});

test("a press held 150 ms opens the panel until the release closes it", { timeout: 90000 }, async () => {
  const run = await start("hold");
  try {
    const c = centre(run.item);
    xdotool("mousemove", c.x, c.y);
    xdotool("mousedown", 1);
    await waitShown("the hold to open the panel");
    await sleep(300);
    assert.ok(shown(), "still open while held");
    const released = Date.now();
    xdotool("mouseup", 1);
    await waitHidden("the release to close the panel");
    // At once: well before the 160 ms a fade would take.
    const took = Date.now() - released;
    assert.ok(took < 140, `closed ${took} ms after the release`);
  } finally {
    await run.stop();
  }
});

test("the right-click menu: Start at Login twice, then Quit Vemlo", { timeout: 90000 }, async () => {
  const run = await start("menu");
  try {
    const c = centre(run.item);
    const entry = join(run.dir, ".config/autostart/Vemlo.desktop");

    await clickAt(c.x, c.y, 3);
    await sleep(500);
    screenshot(join(artifacts, "status-menu.png"), { x: SCREEN_WIDTH - 400, y: 0, width: 400, height: 200 });
    assert.ok(!panel().viewable, "a right click leaves the panel alone");
    xdotool("key", "Down", "Down", "Return");  // "Open Vemlo", then "Start at Login"
    await until(() => existsSync(entry), { timeout: 5000, what: "the autostart entry" });
    const valid = spawnSync("desktop-file-validate", [entry], { encoding: "utf8" });
    assert.equal(valid.status, 0, valid.stdout + valid.stderr);

    await clickAt(c.x, c.y, 3);
    await sleep(500);
    screenshot(join(artifacts, "status-menu-login-on.png"), { x: SCREEN_WIDTH - 400, y: 0, width: 400, height: 200 });
    xdotool("key", "Down", "Down", "Return");
    await until(() => !existsSync(entry), { timeout: 5000, what: "the autostart entry to go" });

    await clickAt(c.x, c.y, 3);
    await sleep(500);
    xdotool("key", "Up", "Return");  // the last entry: "Quit Vemlo"
    const { code } = await run.app.exit;
    assert.equal(code, 0);
    assert.ok(run.app.requests().some((r) => r.method === "POST" && r.path === "/shutdown"));
  } finally {
    await run.stop();
  }
});

test("the menu's keys while it is open: Ctrl+O opens the chat window, Ctrl+Q quits", { timeout: 90000 }, async () => {
  const run = await start("menu-keys");
  const chat = () => windows("vemlo-desktop").map((id) => geometry(id)).find((g) => g?.viewable && g.width >= 1100);
  try {
    const c = centre(run.item);
    assert.equal(chat(), undefined, "no chat window with --background");
    await clickAt(c.x, c.y, 3);
    await sleep(500);
    xdotool("key", "ctrl+o");
    await until(chat, { timeout: 10000, what: "the chat window" });

    await clickAt(c.x, c.y, 3);
    await sleep(500);
    xdotool("key", "ctrl+q");
    const { code } = await run.app.exit;
    assert.equal(code, 0);
    assert.ok(run.app.requests().some((r) => r.method === "POST" && r.path === "/shutdown"));
  } finally {
    await run.stop();
  }
});

test("without a tray it says so once and keeps running; a tray that comes, goes and comes back holds the item", { timeout: 90000 }, async () => {
  const run = await start("notray", null);
  let host;
  try {
    await sleep(4000);
    const notice = "[tray] no system tray was found: the chat window and a second launch still open Vemlo\n";
    assert.equal(run.app.output.split(notice).length - 1, 1, run.app.output);
    assert.ok(run.app.alive());

    host = await startTray({ edge: "top" });
    await statusItem();
    await host.stop();
    await sleep(1000);
    assert.ok(run.app.alive(), "the tray's end does not end the program");
    host = await startTray({ edge: "top" });
    const item = await statusItem();
    assert.ok(item.width > 1);
    assert.equal(run.app.output.split(notice).length - 1, 1, "said once only");
    assert.ok(run.app.alive());
  } finally {
    await host?.stop();
    await run.stop();
  }
});
