// The desktop around the program under test: a tray host (trayer), and xdotool / xwininfo to find
// and click its windows. Every helper throws when its tool fails, so a test never passes blind.
import { spawn, spawnSync } from "node:child_process";
import { sleep, until } from "./harness.mjs";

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

async function trayOnce({ edge = "top", align = "right" }) {
  const child = spawn(
    "trayer",
    ["--edge", edge, "--align", align, "--widthtype", "request", "--height", "24", "--SetDockType", "true",
      "--SetPartialStrut", "true", "--transparent", "false", "--tint", "0x303030", "--expand", "true"],
    { stdio: "ignore" },
  );
  const exited = new Promise((resolve) => child.on("exit", resolve));
  await until(() => windows("trayer", { name: true }).length > 0 || child.exitCode !== null, { what: "trayer" });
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

// The status item's X window, once a tray holds it.
export async function statusItem(timeout = 15000) {
  const id = await until(
    () => windows("vemlo").find((w) => geometry(w)?.viewable && geometry(w).width > 1),
    { timeout, what: "the status item in the tray" },
  );
  return { id, ...geometry(id) };
}

// The panel's X window (its geometry and whether it is shown).
export function panel() {
  const ids = windows("vemlo-panel");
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
