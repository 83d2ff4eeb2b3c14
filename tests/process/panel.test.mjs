// The panel page in the real program: opened from the status item it shows the fake daemon's
// state at its own height; its switch starts and stops the model server by mouse and by keyboard,
// and Quit ends the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, clickAt, onScreen, panel, screenshot, startTray, statusItem, xdotool } from "./desktop.mjs";

const SWITCH = { right: 30, top: 18 };  // the masthead's switch, from the panel's top right corner
const QUIT = { right: 35, bottom: 17 };

test("the panel shows the daemon, its switch runs the model server by mouse and by keyboard, Quit ends", { timeout: 90000 }, async () => {
  const dir = workdir("panel");
  const host = await startTray({ edge: "top" });
  const app = launch(dir, ["--background"]);
  const posts = (path) => app.requests().filter((r) => r.method === "POST" && r.path === path).length;
  try {
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    await until(() => app.requests().some((r) => r.path === "/remote-status"), { what: "a full tick with the daemon up" });
    const item = await statusItem();
    const open = async () => {
      await clickAt(item.x + Math.floor(item.width / 2), item.y + Math.floor(item.height / 2));
      await until(() => onScreen(panel()), { timeout: 5000, every: 20, what: "the panel to open" });
      await sleep(400);
      return panel();
    };

    let p = await open();
    // The whole main view, not the warm-up window's first size.
    assert.ok(p.height > 300, `the panel is ${p.height} px high`);
    screenshot(join(artifacts, "process-panel-idle.png"), { x: p.x - 20, y: 0, width: p.width + 40, height: p.y + p.height + 20 });

    await clickAt(p.x + p.width - SWITCH.right, p.y + SWITCH.top);
    await until(() => posts("/v1/kestrun/server/start") === 1, { what: "the click to start the model server" });

    // The keyboard: closed and opened again, Tab reaches the switch and Space flips it.
    xdotool("key", "Escape");
    await until(() => !panel().viewable, { timeout: 5000, every: 20, what: "Escape to close the panel" });
    await sleep(300);
    p = await open();
    xdotool("key", "Tab");
    await sleep(100);
    xdotool("key", "space");
    await until(() => posts("/v1/kestrun/server/stop") === 1, { what: "Tab and Space to stop the model server" });
    assert.equal(posts("/v1/kestrun/server/start"), 1, "the first click was not repeated");

    p = panel();
    await clickAt(p.x + p.width - QUIT.right, p.y + p.height - QUIT.bottom);
    const { code } = await app.exit;
    assert.equal(code, 0);
  } finally {
    await app.stop();
    await host.stop();
    cleanup(dir);
  }
});
