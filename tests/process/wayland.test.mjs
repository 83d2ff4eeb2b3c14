// A Wayland session: weston's headless backend with Xwayland. The program runs on GTK's X11
// backend there (through Xwayland), where an XEmbed tray holds its icon and the panel is an X
// window; the item's click (a StatusNotifier host's Activate over the bus, as Xwayland takes no
// faked input) opens and closes it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { build, cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { onScreen, panel, sessionBus, startProcess, startTray, statusItem } from "./desktop.mjs";

// Starts weston on a runtime folder of the test's own; answers the Wayland socket's path and the
// Xwayland display it announces.
async function startWeston(runtime) {
  const weston = startProcess("weston", ["--backend=headless-backend.so", "--xwayland", "--socket=wayland-vemlo",
    "--width=1600", "--height=1000", "--idle-time=0"], { env: { ...process.env, XDG_RUNTIME_DIR: runtime } });
  const display = await until(() => {
    if (!weston.alive()) throw new Error(`weston exited: ${weston.errors}`);
    return weston.errors.match(/xserver listening on display (:\d+)/)?.[1];
  }, { timeout: 15000, every: 50, what: "weston's Xwayland display" });
  return { weston, display, socket: join(runtime, "wayland-vemlo") };
}

test("a Wayland session with Xwayland: the program runs on the X11 backend and its item toggles the panel", { timeout: 90000 }, async () => {
  const runtime = mkdtempSync(join(build, "process-tests", "weston-"));
  chmodSync(runtime, 0o700);
  const dir = workdir("wayland");
  const bus = await sessionBus(runtime);
  const busEnv = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const { weston, display, socket } = await startWeston(runtime).catch(async (error) => {
    await bus.stop();
    throw error;
  });
  const previous = process.env.DISPLAY;
  process.env.DISPLAY = display;  // the tools below speak to Xwayland
  let tray;
  let app;
  try {
    tray = await startTray({ edge: "top", align: "center" });
    app = launch(dir, ["--background"], {
      DISPLAY: display, WAYLAND_DISPLAY: socket, DBUS_SESSION_BUS_ADDRESS: busEnv.DBUS_SESSION_BUS_ADDRESS, NO_AT_BRIDGE: "1",
    });
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    assert.match(app.output, /toolkit on GdkX11Display/, "GTK on its X11 backend");
    // The tray's icon and the panel are X windows on Xwayland.
    const item = await statusItem();
    assert.ok(item.width > 1 && item.height > 1, `the icon in the tray: ${JSON.stringify(item)}`);
    assert.ok(panel().id, "the panel is an X window");
    // Xwayland takes no faked clicks: the click comes as a StatusNotifier host's, over the bus.
    const names = spawnSync("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
      "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], { env: busEnv, encoding: "utf8" });
    const name = names.stdout.match(/org\.kde\.StatusNotifierItem-\d+-1/)?.[0];
    assert.ok(name, `the item on the bus: ${names.stdout} ${names.stderr}`);
    const c = { x: item.x + Math.floor(item.width / 2), y: item.y + Math.floor(item.height / 2) };
    const activateArgs = ["call", "--session", "--dest", name, "--object-path", "/StatusNotifierItem",
      "--method", "org.kde.StatusNotifierItem.Activate", String(c.x), String(c.y)];
    const activate = spawnSync("gdbus", activateArgs, { env: busEnv, encoding: "utf8" });
    assert.equal(activate.status, 0, activate.stderr);
    await until(() => onScreen(panel()), { timeout: 5000, every: 20, what: "the panel to open" });
    // Where: weston's shell places a managed X window itself (at its own offset), whatever the
    // program asks; the full window managers of GNOME and KDE on Xwayland take the program's place.
    await sleep(250);  // past the re-open guard
    const again = spawnSync("gdbus", activateArgs, { env: busEnv, encoding: "utf8" });
    assert.equal(again.status, 0, again.stderr);
    await until(() => !panel().viewable, { timeout: 5000, every: 20, what: "a second click to close the panel" });
  } catch (error) {
    error.message += `\n--- the program's output, last lines:\n${app?.output.slice(-4000) ?? "(not started)"}` +
      `\n--- weston:\n${weston.errors.slice(-2000)}`;
    throw error;
  } finally {
    await app?.stop();
    await tray?.stop();
    process.env.DISPLAY = previous;
    await weston.stop();
    await bus.stop();
    await sleep(100);
    cleanup(dir);
    cleanup(runtime);
  }
});
