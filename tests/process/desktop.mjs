// The desktop around the program under test: an X server of the test's own, a window manager, a
// tray host (trayer), and xdotool / xwininfo to find and click its windows. Every helper throws
// when its tool fails, so a test never passes blind.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { root, sleep, until } from "./harness.mjs";

// Where the tests leave their screenshots, for a person to look at.
export const artifacts = process.env.VEMLO_ARTIFACTS ?? join(root, "artifacts");
mkdirSync(artifacts, { recursive: true });

const run = (tool, args) => {
  const r = spawnSync(tool, args, { encoding: "utf8", env: process.env });
  if (r.error) throw new Error(`${tool} could not run: ${r.error.message}`);
  return r;
};

// Starts trayer on the test's display; `stop` ends it (by its pid) and waits for it.
export async function startTray(options = {}, tries = 5) {
  try {
    return await trayOnce(options);
  } catch (error) {
    // The tray that a test before ended may still hold the tray selection for a moment.
    if (tries <= 1) throw error;
    await sleep(500);
    return startTray(options, tries - 1);
  }
}

// `strut: false` makes a tray that reserves no space: a window manager's work area then holds it.
async function trayOnce({ edge = "top", align = "right", strut = true }) {
  const child = spawn(
    "trayer",
    ["--edge", edge, "--align", align, "--widthtype", "request", "--height", "24", "--SetDockType", "true",
      "--SetPartialStrut", String(strut), "--transparent", "false", "--tint", "0x303030", "--expand", "true"],
    { stdio: "ignore" },
  );
  const exited = new Promise((resolve) => child.on("exit", resolve));
  try {
    await until(() => windows("trayer", { name: true }).length > 0 || child.exitCode !== null, { what: "trayer" });
  } catch (error) {
    child.kill("SIGKILL");
    await exited;
    throw error;
  }
  if (child.exitCode !== null) throw new Error(`trayer exited with ${child.exitCode}`);
  return {
    pid: child.pid,
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// X windows whose WM_CLASS instance (or, with `name`, WM_NAME) is exactly `pattern`.
export function windows(pattern, { visible = false, name = false } = {}) {
  const args = ["search"];
  if (visible) args.push("--onlyvisible");
  args.push(name ? "--name" : "--classname", `^${pattern}$`);
  const r = run("xdotool", args);
  return r.stdout.split("\n").filter(Boolean);
}

// Position (root coordinates, y down), size and whether it is mapped and viewable.
export function geometry(id) {
  const r = run("xwininfo", ["-id", id]);
  if (r.status !== 0) return null;
  const field = (label) => Number(r.stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: field("Absolute upper-left X"),
    y: field("Absolute upper-left Y"),
    width: field("Width"),
    height: field("Height"),
    viewable: /Map State: IsViewable/.test(r.stdout),
  };
}

// The chat window: the program's own class, the size it is built at (in the frame GTK draws), shown.
export const isChat = (g) => g?.viewable && g.width >= 1100 && g.height >= 760;
export const chatWindow = () =>
  windows("vemlo-desktop")
    .map((id) => geometry(id))
    .find(isChat);

export function xdotool(...args) {
  const r = run("xdotool", args.map(String));
  if (r.status !== 0) throw new Error(`xdotool ${args.join(" ")} failed: ${r.stderr}`);
  return r.stdout.trim();
}

// Saves the whole screen, or a part of it, as a PNG.
export function screenshot(file, crop) {
  const args = ["-window", "root"];
  if (crop) args.push("-crop", `${crop.width}x${crop.height}+${crop.x}+${crop.y}`, "+repage");
  const r = run("import", [...args, file]);
  if (r.status !== 0) throw new Error(`import failed: ${r.stderr}`);
}

// The status item's X window, once a tray holds it and has stopped laying it out (the same place
// twice in a row).
export async function statusItem(timeout = 15000) {
  let last = "";
  const id = await until(
    () => {
      const id = windows("vemlo").find((w) => geometry(w)?.viewable && geometry(w).width > 1);
      const now = id ? JSON.stringify({ id, ...geometry(id) }) : "";
      const steady = id && now === last;
      last = now;
      return steady && id;
    },
    { timeout, what: "the status item in the tray" },
  );
  return { id, ...geometry(id) };
}

// The panel's X window (its geometry and whether it is shown).
// A window manager that takes a window back from its frame (when the panel hides) moves it under
// the root while xdotool walks the tree, which can miss it once: the search is asked again.
export function panel() {
  let ids = [];
  for (let tries = 0; tries < 10 && ids.length !== 1; tries++) ids = windows("vemlo-panel");
  if (ids.length !== 1) throw new Error(`expected one panel window, found ${ids.length}`);
  return { id: ids[0], ...geometry(ids[0]) };
}

// Shown on screen: mapped and not parked off it.
export const onScreen = (g) => g.viewable && g.x > -g.width && g.y > -g.height;

export async function clickAt(x, y, button = 1) {
  xdotool("mousemove", x, y);
  await sleep(50);
  xdotool("click", button);
}

// A helper program of the test's; `stop` ends it by its pid (SIGKILL when SIGTERM is not enough) and
// waits for it. `errors` keeps the end of its standard error for the test's messages.
export function startProcess(command, args, { env = process.env, stdout = "ignore" } = {}) {
  const child = spawn(command, args, { env, stdio: ["ignore", stdout, "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors = (errors + d).slice(-4000)));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  child.on("error", (e) => (errors += `${command} could not run: ${e.message}`));
  const alive = () => child.exitCode === null && child.signalCode === null && child.pid !== undefined;
  return {
    child,
    pid: child.pid,
    alive,
    get errors() {
      return errors;
    },
    async stop() {
      if (child.pid === undefined) return;
      if (alive()) child.kill("SIGTERM");
      if (await Promise.race([exited.then(() => true), sleep(3000).then(() => false)])) return;
      if (alive()) child.kill("SIGKILL");
      await exited;
    },
  };
}

// An X server of the test's own, so the window manager it starts meets no other test. It becomes
// this process's DISPLAY, which the tools above use; the program gets it through `launch`'s env.
export async function startDisplay({ width = 1600, height = 1000 } = {}) {
  const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const exited = new Promise((resolve) => child.on("exit", resolve));
  let told = "";
  child.stdio[3].on("data", (d) => (told += d));
  const number = await until(() => (/^\d+\n/.test(told) ? told.trim() : child.exitCode !== null ? "gone" : null), {
    timeout: 10000,
    every: 20,
    what: "Xvfb to tell its display",
  });
  if (number === "gone") throw new Error(`Xvfb exited with ${child.exitCode}`);
  const display = `:${number}`;
  const previous = process.env.DISPLAY;
  process.env.DISPLAY = display;
  return {
    display,
    async stop() {
      process.env.DISPLAY = previous;
      if (child.exitCode === null) child.kill("SIGTERM");
      await exited;
    },
  };
}

// Waits until a window manager runs on the display (it names its check window on the root).
export async function windowManagerReady(manager, what) {
  await until(
    () => {
      if (!manager.alive()) throw new Error(`${what} exited: ${manager.errors}`);
      return /window id #/.test(run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).stdout);
    },
    { timeout: 15000, every: 50, what },
  );
}

// The window manager's work area of the first desktop (root coordinates, y down); null without one.
export function workArea() {
  const r = run("xprop", ["-root", "_NET_WORKAREA"]);
  const m = r.stdout.match(/=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)/);
  return m ? { x: Number(m[1]), y: Number(m[2]), width: Number(m[3]), height: Number(m[4]) } : null;
}

export const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// A session bus of the test's own that activates nothing, so every program on it is one the test
// started and ends. It listens on `listen`: by default a socket in `dir`, which the program's sandbox
// keeps reachable (an abstract socket would stay in the test's network namespace). Answers the
// bus's process with its `address`.
export async function sessionBus(dir, listen = `unix:dir=${dir}`) {
  const config = join(dir, "bus.conf");
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>${listen}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  const bus = startProcess("dbus-daemon", ["--config-file", config, "--nofork", "--print-address=1"], { stdout: "pipe" });
  let printed = "";
  bus.child.stdout.on("data", (d) => (printed += d));
  try {
    bus.address = await until(() => printed.includes("\n") && printed.split("\n")[0], {
      timeout: 15000,
      every: 20,
      what: "the session bus",
    });
  } catch (error) {
    // No caller holds it yet to end it.
    await bus.stop();
    throw error;
  }
  return bus;
}

// Whether `name` has an owner on the session bus of `env`.
export function nameOwned(env, name) {
  const r = spawnSync("dbus-send", ["--session", "--dest=org.freedesktop.DBus", "--print-reply",
    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { env, encoding: "utf8" });
  return /boolean true/.test(r.stdout);
}

// The settings daemon, where the bus would find it.
export const xfconfd = () =>
  readFileSync("/usr/share/dbus-1/services/org.xfce.Xfconf.service", "utf8").match(/^Exec=(\S+)/m)[1];

// xfce4-panel's layout in `configHome`: one bar `size` pixels high along the top edge, holding only a
// spacer and the notification area (which is also the status tray).
export function writeXfcePanel(configHome, size) {
  const folder = join(configHome, "xfce4/xfconf/xfce-perchannel-xml");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, "xfce4-panel.xml"), `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="${size}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
`);
}
