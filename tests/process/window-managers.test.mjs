// The panel on real window managers, each on an X server of its own: it opens clear of the status
// item, whether or not the work area leaves the tray out, and the item and a click elsewhere close
// it again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { build, cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import {
  artifacts, clickAt, nameOwned, onScreen, overlap, panel, screenshot, sessionBus, startDisplay, startProcess, startTray,
  statusItem, windowManagerReady, workArea, writeXfcePanel, xfconfd,
} from "./desktop.mjs";

const SCREEN = { width: 1600, height: 1000 };
const SIDE_MARGIN = 8;

// The desktop's own programs get a home and a configuration folder of the test's, never the
// user's; the accessibility bus stays out of it.
function desktopEnv(dir, extra = {}) {
  return { ...process.env, HOME: dir, XDG_CONFIG_HOME: join(dir, "config"), NO_AT_BRIDGE: "1", ...extra };
}

// Each desktop: its window manager and tray, started on the test's display; `started` collects what
// to end.
const DESKTOPS = {
  async openbox(dir, started, tray) {
    const wm = startProcess("openbox", ["--sm-disable"], { env: desktopEnv(dir) });
    started.push(wm);
    await windowManagerReady(wm, "openbox");
    started.push(await startTray({ ...tray, strut: false }));
  },
  async xfce(dir, started) {
    writeXfcePanel(join(dir, "config"), 28);
    const bus = await sessionBus(dir, "unix:tmpdir=/tmp");
    started.push(bus);
    const env = desktopEnv(dir, { DBUS_SESSION_BUS_ADDRESS: bus.address });
    const settings = startProcess(xfconfd(), [], { env });
    started.push(settings);
    // The panel reads its layout once at start: the settings daemon answers before it asks.
    await until(() => nameOwned(env, "org.xfce.Xfconf"), { timeout: 10000, every: 50, what: "xfconfd on the bus" });
    const wm = startProcess("xfwm4", [], { env });
    started.push(wm);
    await windowManagerReady(wm, "xfwm4");
    const bar = startProcess("xfce4-panel", [], { env });
    started.push(bar);
    // Its strut is in the work area once the bar is up.
    await until(() => {
      if (!bar.alive()) throw new Error(`xfce4-panel exited: ${bar.errors}`);
      return (workArea()?.y ?? 0) > 0;
    }, { timeout: 15000, every: 50, what: "xfce4-panel's strut in the work area" });
  },
};

const centre = (item) => ({ x: item.x + Math.floor(item.width / 2), y: item.y + Math.floor(item.height / 2) });
const rect = ({ x, y, width, height }) => ({ x, y, width, height });
const shown = () => onScreen(panel());
const waitShown = (what = "the panel to open") => until(shown, { timeout: 5000, every: 20, what });
const waitHidden = (what = "the panel to close") => until(() => !panel().viewable, { timeout: 5000, every: 20, what });

// Opens the panel from the item, checks where it is, and closes it by the item and by a click
// elsewhere. `holds` says whether the work area must hold the item (a tray without a strut) or leave it out;
// `top` gives the panel's top edge the program must choose.
async function clickThrough(name, desktop, tray, { holds, top }) {
  const display = await startDisplay(SCREEN);
  const dir = workdir(name);
  const home = mkdtempSync(join(build, "process-tests", `${name}-desktop-`));
  const started = [];
  let app;
  try {
    await DESKTOPS[desktop](home, started, tray);
    app = launch(dir, ["--background"], { DISPLAY: display.display });
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    const item = await statusItem();
    const area = workArea();
    assert.ok(area, "the window manager publishes a work area");
    const inside = area.y <= item.y && item.y + item.height <= area.y + area.height;
    assert.equal(inside, holds, `the work area ${JSON.stringify(area)} and the item ${JSON.stringify(rect(item))}`);
    const c = centre(item);

    await clickAt(c.x, c.y);
    await waitShown();
    // The top edge expected and the x the program asks for, 8 points in from the work area's sides.
    const placed = (g) => {
      const [lo, hi] = [area.x + SIDE_MARGIN, area.x + area.width - g.width - SIDE_MARGIN];
      return { x: Math.min(Math.max(c.x - g.width / 2, lo), hi), y: top({ item, area, open: g }) };
    };
    // The window manager may take a moment to put the panel where the program asked.
    const open = await until(() => {
      const g = panel();
      const want = placed(g);
      return Math.abs(g.x - want.x) <= 1 && g.y === want.y && g;
    }, { timeout: 5000, every: 20, what: "the panel where it is placed" }).catch(() => panel());
    screenshot(join(artifacts, `${name}-open.png`));
    const where = `the panel ${JSON.stringify(rect(open))}, the item ${JSON.stringify(rect(item))}`;
    assert.ok(!overlap(rect(open), rect(item)), `the panel covers the item: ${where}`);
    const want = placed(open);
    assert.equal(open.y, want.y, `the panel's top edge: ${where}`);
    assert.ok(Math.abs(open.x - want.x) <= 1, `x ${open.x}, expected about ${want.x}`);
    assert.ok(open.y >= 0 && open.y + open.height <= SCREEN.height, "on the screen");

    await sleep(250);  // past the re-open guard of the opening click's own dismissals
    await clickAt(c.x, c.y);
    await waitHidden("a second click on the item to close it");
    screenshot(join(artifacts, `${name}-closed.png`));

    await sleep(250);
    await clickAt(c.x, c.y);
    await waitShown("the item to open it again");
    await clickAt(200, 600);  // the bare desktop
    await waitHidden("a click elsewhere to close it");
    assert.ok(app.alive(), app.output);
  } catch (error) {
    error.message += `\n--- the program's output, last lines:\n${app?.output.slice(-4000) ?? "(not started)"}`;
    throw error;
  } finally {
    await app?.stop();
    for (const p of started.reverse()) await p.stop();
    await display.stop();
    cleanup(dir);
    cleanup(home);
  }
}

test("openbox with a tray that reserves no space: the panel opens under the icon, not over it", { timeout: 60000 }, async () => {
  await clickThrough("openbox-top", "openbox", { edge: "top" }, {
    holds: true,
    top: ({ item }) => item.y + item.height,
  });
});

test("openbox with a tray at the bottom that reserves no space: the panel opens over the icon", { timeout: 60000 }, async () => {
  await clickThrough("openbox-bottom", "openbox", { edge: "bottom" }, {
    holds: true,
    top: ({ item, open }) => item.y - open.height,
  });
});

test("xfwm4 with xfce4-panel's notification area: the panel opens at the top of the work area", { timeout: 60000 }, async () => {
  await clickThrough("xfce", "xfce", null, {
    holds: false,
    top: ({ area }) => area.y,
  });
});
