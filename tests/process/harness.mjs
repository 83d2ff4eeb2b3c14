// Starts the real program in a sandbox of its own, with tools/fake-vemlo as its `vemlo`.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import { join, resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
export const root = resolve(here, "../..");
// Resolved here: the program starts in a folder of its own.
export const build = process.env.VEMLO_BUILD ? resolve(process.env.VEMLO_BUILD) : join(root, "build");
export const program = join(build, "vemlo-desktop");
export const fake = join(root, "tools/fake-vemlo/fake-vemlo");
const sandbox = join(here, "sandbox.sh");

// Under the build folder, which the sandbox keeps reachable even when it lies under /tmp.
export function workdir(name) {
  const base = join(build, "process-tests");
  mkdirSync(base, { recursive: true });
  return mkdtempSync(join(base, `${name}-`));
}

// Root enters the network and mount namespaces directly. Any other user enters them from a user
// namespace of its own, where it is root (`unshare -r`); nsenter must then join that one too.
const FORMS = [
  { unshare: ["-n", "-m"], nsenter: [] },
  { unshare: ["-r", "-n", "-m"], nsenter: ["--user", "--preserve-credentials"] },
];

// The kernel settings that refuse user namespaces to a user who is not root, and the value that allows them.
const REFUSALS = [
  { setting: "kernel.unprivileged_userns_clone", refuses: "0", allows: "1" },
  { setting: "user.max_user_namespaces", refuses: "0", allows: "10000" },
  { setting: "kernel.apparmor_restrict_unprivileged_userns", refuses: "1", allows: "0" },
];

const sysctl = (setting) => {
  try {
    return readFileSync(`/proc/sys/${setting.replaceAll(".", "/")}`, "utf8").trim();
  } catch {
    return null;
  }
};

function explain(error) {
  const refusal = process.getuid() !== 0 && REFUSALS.find((r) => sysctl(r.setting) === r.refuses);
  if (refusal) {
    const { setting, refuses, allows } = refusal;
    return (
      "The whole-program tests cannot run: they need a private network and /tmp, which a user who is not root " +
      `gets only through a user namespace, and this kernel refuses user namespaces (${setting} is ${refuses}); ` +
      `allow them with "sudo sysctl -w ${setting}=${allows}", or run the tests as root.`
    );
  }
  return (
    'The whole-program tests cannot run: neither "unshare -n -m" nor "unshare -r -n -m" could set up their ' +
    `private network and /tmp (${error}); run them as root, or allow user namespaces for your user.`
  );
}

let form;
// The sandbox form that works here, tried once by setting up a whole sandbox around `true`;
// throws one sentence saying why none does and what to change.
export function sandboxForm() {
  if (form === undefined) {
    let error = "";
    form = FORMS.find((f) => {
      const probe = spawnSync("unshare", [...f.unshare, sandbox, "true"], {
        env: { PATH: process.env.PATH },
        encoding: "utf8",
      });
      if (probe.status === 0) return true;
      error = probe.error?.message ?? (probe.stderr.trim().split("\n").at(-1) || `exit ${probe.status ?? probe.signal}`);
      return false;
    }) ?? new Error(explain(error));
  }
  if (form instanceof Error) throw form;
  return form;
}

// The X server, and its cookie where it asks for one (xvfb-run does); HOME is the test's own folder.
const { DISPLAY = "", XAUTHORITY } = process.env;
const display = XAUTHORITY ? { DISPLAY, XAUTHORITY } : { DISPLAY };
const NO_DISPLAY =
  "The whole-program tests need an X display: run them under Xvfb (tools/dev test starts one), e.g. with xvfb-run -a.";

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
    return completeLines(readFileSync(file, "utf8")).map((line) => JSON.parse(line));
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
// Throws, never skips, where the sandbox or the display is missing: a suite that could not run
// must not pass.
export function launch(dir, args = [], env = {}) {
  const { unshare } = sandboxForm();
  if (!("DISPLAY" in env) && !DISPLAY) throw new Error(NO_DISPLAY);
  const child = spawn("unshare", [...unshare, sandbox, program, ...args], {
    cwd: dir,
    env: {
      PATH: process.env.PATH,
      HOME: dir,
      ...display,
      XDG_DATA_HOME: join(dir, "data"),
      XDG_RUNTIME_DIR: dir,
      G_MESSAGES_DEBUG: "vemlo-shell",
      VEMLO_SANDBOX_KEEP: [root, build, dir, XAUTHORITY && dirname(XAUTHORITY)].filter(Boolean).join(":"),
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
    [`--target=${target}`, ...sandboxForm().nsenter, "--net", "--mount", program, ...args],
    {
      cwd: first.dir,
      // The same session as the first: its runtime folder holds the single-instance socket.
      env: {
        PATH: process.env.PATH,
        HOME: first.dir,
        ...display,
        XDG_DATA_HOME: join(first.dir, "data"),
        XDG_RUNTIME_DIR: first.dir,
        ...env,
      },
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
    [`--target=${first.pid}`, ...sandboxForm().nsenter, "--net", "--mount", fake, "daemon", "start", "--log", join(first.dir, logName)],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  const exited = new Promise((resolve) => child.on("close", resolve));
  return { child, exited };
}

export function readRequests(file) {
  if (!existsSync(file)) return [];
  return completeLines(readFileSync(file, "utf8")).map((line) => JSON.parse(line));
}

// The log's finished lines: the fake may be writing the last one while it is read.
function completeLines(text) {
  return text.split("\n").slice(0, -1).filter(Boolean);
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

// `node tests/process/harness.mjs` checks the sandbox alone, so the test command can stop early.
if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    sandboxForm();
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
}
