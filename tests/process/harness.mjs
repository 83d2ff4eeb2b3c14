// Starts the real program in a sandbox of its own, with tools/fake-vemlo as its `vemlo`.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
export const build = process.env.VEMLO_BUILD ?? join(root, "build");
export const program = join(build, "vemlo-desktop");
export const fake = join(root, "tools/fake-vemlo/fake-vemlo");
const sandbox = join(here, "sandbox.sh");

// Under the build folder, which the sandbox keeps reachable even when it lies under /tmp.
export function workdir(name) {
  const base = join(build, "process-tests");
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, `${name}-`));
}

export function sandboxAvailable() {
  const probe = spawnSync("unshare", ["-n", "-m", "true"], { stdio: "ignore" });
  return probe.status === 0;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(check, { timeout = 15000, every = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Running {
  constructor(child, dir) {
    this.child = child;
    this.dir = dir;
    this.output = "";
    // "exit", not "close": the daemon it started keeps our stderr pipe open.
    this.exit = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    child.stdout.on("data", (d) => (this.output += d));
    child.stderr.on("data", (d) => (this.output += d));
  }
  get pid() {
    return this.child.pid;
  }
  // The program's own pid inside the sandbox: the sandbox script execs it.
  alive() {
    return this.child.exitCode === null && this.child.signalCode === null;
  }
  signal(name) {
    this.child.kill(name);
  }
  requests() {
    const file = join(this.dir, "requests.log");
    if (!existsSync(file)) return [];
    return readFileSync(file, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line));
  }
  async stop() {
    const pidFile = join(this.dir, "fake.pid");
    if (existsSync(pidFile)) {
      try {
        process.kill(Number(readFileSync(pidFile, "utf8")), "SIGKILL");
      } catch {}
    }
    if (this.alive()) this.child.kill("SIGKILL");
    await this.exit;
  }
}

// Starts the program with `args`; `env` adds to a minimal environment.
export function launch(dir, args = [], env = {}) {
  const child = spawn("unshare", ["-n", "-m", sandbox, program, ...args], {
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      DISPLAY: process.env.DISPLAY ?? "",
      XDG_DATA_HOME: join(dir, "data"),
      XDG_RUNTIME_DIR: dir,
      G_MESSAGES_DEBUG: "vemlo-shell",
      VEMLO_SANDBOX_KEEP: `${root}:${dir}`,
      VEMLO_BIN: fake,
      FAKE_VEMLO_LOG: join(dir, "requests.log"),
      FAKE_VEMLO_PID_FILE: join(dir, "fake.pid"),
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  return new Running(child, dir);
}

// Runs a second program inside the first one's sandbox (same network, same /tmp).
export function launchBeside(first, args = [], env = {}) {
  const target = String(first.pid);
  return spawnSync(
    "nsenter",
    [`--target=${target}`, "--net", "--mount", program, ...args],
    {
      cwd: first.dir,
      env: { PATH: process.env.PATH, HOME: first.dir, DISPLAY: process.env.DISPLAY ?? "", XDG_DATA_HOME: join(first.dir, "data"), ...env },
      encoding: "utf8",
      timeout: 20000,
    },
  );
}

// The web view's helper processes may still be writing their data when the program is gone.
export function cleanup(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  } catch {}
}

// Starts a fake daemon inside the program's sandbox (after the first one was stopped).
export function fakeBeside(first, logName) {
  const child = spawn(
    "nsenter",
    [`--target=${first.pid}`, "--net", "--mount", fake, "daemon", "start", "--log", join(first.dir, logName)],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const exited = new Promise((resolve) => child.on("close", resolve));
  return { child, exited };
}

export function readRequests(file) {
  if (!existsSync(file)) return [];
  return readFileSync(file, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// The paths of one tick with the daemon up, in order (the account is read while not local).
export const TICK = [
  "GET /",
  "GET /v1/kestrun/server/ping",
  "GET /config",
  "GET /v1/kestrun/account/status",
  "GET /v1/kestrun/atproto/status",
  "GET /remote-status",
];
