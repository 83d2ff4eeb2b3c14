// The status item on a StatusNotifier host: xfce4-panel's status tray (its systray plugin owns the
// StatusNotifierWatcher and hosts the items) under xfwm4 on an X server of the test's own, with a
// session bus of its own. The item shows there and not as an XEmbed icon, a click opens the panel
// and a second closes it, the tray leaving and coming back moves the item without a restart, and
// "Quit Vemlo" in the host's own menu ends the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { build, cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import {
  artifacts, clickAt, geometry, nameOwned, onScreen, panel, screenshot, sessionBus, startDisplay, startProcess,
  windowManagerReady, windows, workArea, writeXfcePanel, xdotool, xfconfd,
} from "./desktop.mjs";

const SCREEN = { width: 1600, height: 1000 };
const BAR = 28;
const SIDE_MARGIN = 8;

// The bar's pixels, RGB, for finding what appeared on it.
function barPixels() {
  const r = spawnSync("import", ["-window", "root", "-crop", `${SCREEN.width}x${BAR}+0+0`, "+repage", "rgb:-"], {
    env: process.env,
    maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
  return r.stdout;
}

// The columns of the bar that differ from `before`: the new item's extent, or null.
function changedColumns(before, after) {
  let lo = -1, hi = -1;
  for (let x = 0; x < SCREEN.width; x++) {
    for (let y = 0; y < BAR; y++) {
      const i = (y * SCREEN.width + x) * 3;
      if (Math.abs(before[i] - after[i]) + Math.abs(before[i + 1] - after[i + 1]) + Math.abs(before[i + 2] - after[i + 2]) > 30) {
        if (lo < 0) lo = x;
        hi = x;
        break;
      }
    }
  }
  return lo < 0 ? null : { x: lo, width: hi - lo + 1 };
}

// No XEmbed icon of ours is shown anywhere.
const xembedShown = () => windows("vemlo").some((w) => geometry(w)?.viewable && geometry(w).width > 1);
const shown = () => onScreen(panel());
const waitShown = (what = "the panel to open") => until(shown, { timeout: 5000, every: 20, what });
const waitHidden = (what = "the panel to close") => until(() => !panel().viewable, { timeout: 5000, every: 20, what });
const count = (text, part) => text.split(part).length - 1;

test("xfce4-panel's status tray: the item, its clicks, the tray coming back and Quit in its menu", { timeout: 120000 }, async () => {
  const display = await startDisplay(SCREEN);
  const dir = workdir("status-notifier");
  const home = mkdtempSync(join(build, "process-tests", "sni-desktop-"));
  const started = [];
  let app;
  let bar;
  try {
    writeXfcePanel(join(home, "config"), BAR);
    const bus = await sessionBus(home);
    started.push(bus);
    const env = {
      ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), NO_AT_BRIDGE: "1",
      DBUS_SESSION_BUS_ADDRESS: bus.address,
    };
    const settings = startProcess(xfconfd(), [], { env });
    started.push(settings);
    await until(() => nameOwned(env, "org.xfce.Xfconf"), { timeout: 10000, every: 50, what: "xfconfd on the bus" });
    const wm = startProcess("xfwm4", [], { env });
    started.push(wm);
    await windowManagerReady(wm, "xfwm4");
    const startBar = async () => {
      bar = startProcess("xfce4-panel", [], { env });
      await until(() => {
        if (!bar.alive()) throw new Error(`xfce4-panel exited: ${bar.errors}`);
        return nameOwned(env, "org.kde.StatusNotifierWatcher") && (workArea()?.y ?? 0) > 0;
      }, { timeout: 15000, every: 50, what: "xfce4-panel's status tray and strut" });
      await sleep(500);  // the bar drawn
    };
    await startBar();
    const empty = barPixels();

    // GTK's assertions end the program: the XEmbed icon let go of and made again trips none.
    app = launch(dir, ["--background"], {
      DISPLAY: display.display, DBUS_SESSION_BUS_ADDRESS: bus.address, G_DEBUG: "fatal-criticals",
    });
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    await until(() => app.output.includes("status item: registered as org.kde.StatusNotifierItem-"), {
      what: "the item registered with the watcher",
    });
    // The host draws the item: the bar changes at its right end, and no XEmbed icon shows.
    const item = await until(() => changedColumns(empty, barPixels()), { what: "the item on the bar" });
    screenshot(join(artifacts, "status-notifier-item.png"), { x: item.x - 60, y: 0, width: item.width + 120, height: BAR });
    assert.ok(item.width <= 64, `one icon: ${JSON.stringify(item)}`);
    assert.ok(item.x > SCREEN.width / 2, `at the bar's right end: ${JSON.stringify(item)}`);
    assert.ok(!xembedShown(), "an XEmbed icon beside the StatusNotifier item");

    const c = { x: item.x + Math.floor(item.width / 2), y: Math.floor(BAR / 2) };
    const area = workArea();
    const openAndClose = async (name) => {
      await clickAt(c.x, c.y);
      await waitShown();
      // Under the bar, centred on the click within the work area's margins.
      const open = await until(() => {
        const g = panel();
        const wantX = Math.min(Math.max(c.x - g.width / 2, area.x + SIDE_MARGIN), area.x + area.width - g.width - SIDE_MARGIN);
        return Math.abs(g.x - wantX) <= 1 && g.y === area.y && g;
      }, { timeout: 5000, every: 20, what: "the panel placed under the item" });
      screenshot(join(artifacts, `${name}-open.png`));
      assert.ok(open.y + open.height <= SCREEN.height);
      await sleep(250);  // past the re-open guard of the opening click's own dismissals
      await clickAt(c.x, c.y);
      await waitHidden("a second click on the item to close it");
    };
    await openAndClose("status-notifier");

    // The tray goes: the item waits as an XEmbed icon; it comes back: the item is on it again,
    // as a StatusNotifier item only.
    await bar.stop();
    await until(() => !nameOwned(env, "org.kde.StatusNotifierWatcher"), { what: "the watcher gone" });
    await until(() => app.output.includes("the StatusNotifier watcher left"), { what: "the program to notice" });
    await startBar();
    await until(() => count(app.output, "status item: registered as") === 2, { what: "the item registered again" });
    await until(() => changedColumns(empty, barPixels()), { what: "the item back on the bar" });
    await sleep(500);
    assert.ok(!xembedShown(), "an XEmbed icon beside the StatusNotifier item after the tray came back");
    await openAndClose("status-notifier-again");
    assert.ok(app.alive(), app.output);

    // The host's own menu (the exported one): its last item is "Quit Vemlo", and it quits.
    await sleep(250);
    await clickAt(c.x, c.y, 3);
    await sleep(700);
    screenshot(join(artifacts, "status-notifier-menu.png"));
    xdotool("key", "Up");
    await sleep(100);
    xdotool("key", "Return");
    const { code } = await Promise.race([app.exit, sleep(20000).then(() => ({ code: "still running" }))]);
    assert.equal(code, 0, "Quit Vemlo from the host's menu ends the program");
  } catch (error) {
    error.message += `\n--- the program's output, last lines:\n${app?.output.slice(-4000) ?? "(not started)"}`;
    throw error;
  } finally {
    await app?.stop();
    await bar?.stop();
    for (const p of started.reverse()) await p.stop();
    await display.stop();
    cleanup(dir);
    cleanup(home);
  }
});
