// What every benchmark shares: the binaries, one Xvfb, one sandboxed launch with the fake daemon
// already listening, and the /proc readings (CPU, wake-ups, memory) of a launch's processes.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, hostname, totalmem } from "node:os";
import { join } from "node:path";
import { build, root, sandboxForm, fake, sleep } from "../tests/process/harness.mjs";
import { format } from "./stats.mjs";

export { build, root, fake, sleep };

export const bin = {
  program: join(build, "vemlo-desktop"),
  bare: join(build, "bench", "bench-bare"),
  roundtrip: join(build, "bench", "bench-roundtrip"),
  stamp: join(build, "bench", "bench-exec-stamp"),
  trace: join(build, "bench", "libbench-startup-trace.so"),
  tick: join(build, "bench", "bench_tick"),
  frameMark: join(build, "bench", "libbench-frame-mark.so"),
};
export const ROUNDTRIP_JS = join(root, "bench", "roundtrip.js");
export const DAEMON_UP = join(root, "bench", "daemon-up.sh");
mkdirSync(join(build, "bench-runs"), { recursive: true });
// Throws unless every named binary is built.
export function need(...names) {
  for (const name of names) {
    if (!existsSync(bin[name])) throw new Error(`${name} is not built: ${bin[name]} (bench/run builds it)`);
  }
}

export const now = () => (performance.timeOrigin + performance.now()) * 1000; // wall clock, microseconds

// --- the X server --------------------------------------------------------------------------

export function startXvfb() {
  let n = 91;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const child = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
  return { child, display: `:${n}` };
}

// Waits until the server's socket is there.
export async function xvfbUp(x) {
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${x.display.slice(1)}`); i++) await sleep(50);
}

// --- one sandboxed launch ------------------------------------------------------------------

// Starts the fake daemon in a fresh sandbox, waits until it listens, then execs `argv` through
// bench-exec-stamp. The program's pid is the sandbox's (every step execs), so `pid` is it.
export class Launch {
  constructor(name, argv, { display, env = {}, trace = false, input = false }) {
    this.dir = mkdtempSync(join(build, "bench-runs", `${name}-`));
    const pidFile = join(this.dir, "fake.pid");
    const script =
      `"$FAKE" daemon start --pid-file "${pidFile}" --log "${join(this.dir, "requests.log")}" 2>/dev/null &\n` +
      `i=0; while [ ! -s "${pidFile}" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n` +
      `exec "$@"`;
    this.lines = [];
    this.waiters = [];
    this.child = spawn(
      "unshare",
      [...sandboxForm().unshare, join(root, "tests/process/sandbox.sh"), "sh", "-c", script, "sh", bin.stamp, ...argv],
      {
        cwd: this.dir,
        env: {
          PATH: process.env.PATH,
          HOME: this.dir,
          DISPLAY: display,
          XDG_DATA_HOME: join(this.dir, "data"),
          XDG_RUNTIME_DIR: this.dir,
          VEMLO_SANDBOX_KEEP: [root, build, this.dir].join(":"),
          // The daemon is up already, as a running one would be; `vemlo daemon start` finds it so.
          VEMLO_BIN: DAEMON_UP,
          FAKE: fake,
          ...(trace ? { BENCH_PRELOAD: bin.trace } : {}),
          ...env,
        },
        stdio: [input ? "pipe" : "ignore", "pipe", "pipe"],
      },
    );
    this.pid = this.child.pid;
    this.child.stdin?.on("error", () => {}); // a side that ended reads no more
    this.exited = new Promise((resolve) => this.child.on("exit", resolve));
    for (const stream of [this.child.stdout, this.child.stderr]) {
      let partial = "";
      stream.on("data", (chunk) => {
        const at = now();
        const parts = (partial + chunk).split("\n");
        partial = parts.pop();
        for (const text of parts) this.line(text, at);
      });
    }
  }
  line(text, at) {
    this.lines.push({ text, at });
    for (const w of [...this.waiters]) {
      const m = text.match(w.pattern);
      if (m) {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        w.resolve({ at, match: m });
      }
    }
  }
  // The first line matching `pattern`, with its arrival time; rejects after `ms`.
  wait(pattern, ms = 30000) {
    for (const l of this.lines) {
      const m = l.text.match(pattern);
      if (m) return Promise.resolve({ at: l.at, match: m });
    }
    return this.next(pattern, ms);
  }
  // The first line matching `pattern` from now on.
  next(pattern, ms = 30000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "${pattern}" in ${ms} ms:\n${this.tail()}`)), ms);
      this.waiters.push({ pattern, resolve: (v) => (clearTimeout(timer), resolve(v)) });
    });
  }
  tail() {
    return this.lines.slice(-15).map((l) => `  ${l.text}`).join("\n");
  }
  execAt() {
    const l = this.lines.find((x) => x.text.startsWith("exec "));
    return l ? Number(l.text.split(" ")[1]) : NaN;
  }
  traces() {
    return this.lines.filter((l) => l.text.startsWith("trace ")).map((l) => {
      const [, us, step, ...detail] = l.text.split(" ");
      return { us: Number(us), step, detail: detail.join(" ") };
    });
  }
  // Every process of the launch but the fake daemon: the program and its WebKit processes.
  processes() {
    return descendants(this.pid).filter((p) => p.comm !== "node");
  }
  async stop() {
    const pids = descendants(this.pid).map((p) => p.pid);
    // A program that ended on its own left the daemon to init: its pid file still names it.
    try {
      pids.push(Number(readFileSync(join(this.dir, "fake.pid"), "utf8")));
    } catch {}
    for (const pid of pids) {
      if (pid > 0 && pid !== this.pid) try { process.kill(pid, "SIGKILL"); } catch {}
    }
    if (this.pid > 0 && this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGKILL");
    await Promise.race([this.exited, sleep(5000)]);
    // A folder still being written to is left behind: the run's figures are kept all the same.
    try {
      rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (error) {
      console.error(`[bench] left ${this.dir}: ${error.message}`);
    }
  }
}

// --- /proc --------------------------------------------------------------------------------

export function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const close = text.lastIndexOf(")");
    const comm = text.slice(text.indexOf("(") + 1, close);
    const f = text.slice(close + 2).split(" "); // f[0] is field 3 (state)
    return { pid, comm, ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) };
  } catch {
    return null;
  }
}

export function descendants(top) {
  const all = readdirSync("/proc").filter((d) => /^\d+$/.test(d)).map((d) => stat(Number(d))).filter(Boolean);
  const out = [];
  const wanted = new Set([top]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of all) {
      if (!wanted.has(p.pid) && wanted.has(p.ppid)) {
        wanted.add(p.pid);
        grew = true;
      }
    }
  }
  for (const p of all) if (wanted.has(p.pid)) out.push(p);
  return out;
}

const field = (text, name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, "m")) ?? [, NaN])[1]);

// PSS shares each page among every process mapping it, on the whole machine: other WebKit
// programs running lower it. Private (USS) and RSS are kept beside it for that reason.
export function memoryKiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    return {
      pssKiB: field(text, "Pss"),
      privateKiB: field(text, "Private_Clean") + field(text, "Private_Dirty"),
      rssKiB: field(text, "Rss"),
    };
  } catch {
    return { pssKiB: 0, privateKiB: 0, rssKiB: 0 };
  }
}

// CPU ticks per process (utime+stime, dead threads included) and context switches per thread.
export function sample(processes) {
  const cpu = {};
  const switches = {};
  const names = {};
  for (const p of processes) {
    const s = stat(p.pid);
    if (!s) continue;
    cpu[p.pid] = s.ticks;
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${p.pid}/task`);
    } catch {}
    for (const t of tasks) {
      try {
        const text = readFileSync(`/proc/${p.pid}/task/${t}/status`, "utf8");
        const name = (text.match(/^Name:\s+(.*)$/m) ?? [, "?"])[1];
        switches[`${p.comm}/${t}/${name}`] = field(text, "voluntary_ctxt_switches") + field(text, "nonvoluntary_ctxt_switches");
      } catch {}
    }
    names[p.pid] = p.comm;
  }
  return { at: now(), cpu, switches, names };
}

export function idleFigures(first, last) {
  const hz = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  const seconds = (last.at - first.at) / 1e6;
  const perMinute = (ticks) => ((ticks * 1000) / hz) * (60 / seconds);
  let ticks = 0;
  const byProcess = {};
  for (const [pid, t] of Object.entries(last.cpu)) {
    const spent = t - (first.cpu[pid] ?? 0);
    ticks += spent;
    const name = last.names[pid];
    byProcess[name] = (byProcess[name] ?? 0) + perMinute(spent);
  }
  let wakeups = 0;
  const byThread = {};
  for (const [task, n] of Object.entries(last.switches)) {
    const woke = n - (first.switches[task] ?? 0);
    wakeups += woke;
    if (woke > 0) byThread[task] = +(woke / seconds).toFixed(2);
  }
  return {
    seconds,
    cpuMsPerMinute: perMinute(ticks),
    wakeupsPerSecond: wakeups / seconds,
    cpuMsPerMinuteByProcess: byProcess,
    wakeupsPerSecondByThread: Object.fromEntries(Object.entries(byThread).sort((a, b) => b[1] - a[1])),
  };
}

// Waits until the launch's processes use less than 2 % of a core over a second, twice running
// (false when they never do).
export async function quiet(launch, { atLeastMs = 0, limitMs = 30000 } = {}) {
  const start = Date.now();
  await sleep(atLeastMs);
  let calm = 0;
  let before = sample(launch.processes());
  while (Date.now() - start < limitMs) {
    await sleep(1000);
    const after = sample(launch.processes());
    calm = idleFigures(before, after).cpuMsPerMinute < 1200 ? calm + 1 : 0;
    if (calm >= 2) return true;
    before = after;
  }
  return false;
}

export const PANEL_READY = /panel page call panel_ready answered/;
export const BARE_READY = /^bare first frame/;

// --- the machine ---------------------------------------------------------------------------

export function machine() {
  const run = (cmd, a) => {
    try {
      return execFileSync(cmd, a, { encoding: "utf8" }).trim();
    } catch {
      return "unknown";
    }
  };
  return {
    host: hostname(),
    cpu: cpus()[0]?.model ?? "unknown",
    cores: cpus().length,
    memoryGiB: +(totalmem() / 2 ** 30).toFixed(1),
    kernel: run("uname", ["-r"]),
    webkitgtk: run("pkg-config", ["--modversion", "webkit2gtk-4.1"]),
    gtk: run("pkg-config", ["--modversion", "gtk+-3.0"]),
    node: process.version,
    build: run("git", ["-C", root, "describe", "--always", "--dirty"]),
  };
}


// --- a benchmark module alone -----------------------------------------------------------------

// Runs a module's benchmark on an Xvfb of its own and prints its rows: `node bench/<file>.mjs
// [--runs N] [--quick] [--out FILE]`. `extra(option)` adds the module's own options to `run`'s.
export async function standalone(module, extra = () => ({})) {
  const args = process.argv.slice(2);
  const option = (flag, fallback) => (args.includes(flag) ? args[args.indexOf(flag) + 1] : fallback);
  const x = startXvfb();
  let result;
  try {
    await xvfbUp(x);
    result = await module.run({
      display: x.display,
      runs: option("--runs") ? Number(option("--runs")) : undefined,
      quick: args.includes("--quick"),
      say: (text) => process.stderr.write(`[bench] ${text}\n`),
      ...extra(option),
    });
  } finally {
    if (x.child.pid > 0) x.child.kill("SIGTERM");
  }
  result.benchmark = module.name;
  result.machine = machine();
  console.log(format([["benchmark", "program", "bare", "against bare", "goal", "met"], ...module.rows(result)]));
  const load = (l) => l.map((v) => v.toFixed(2)).join(" ");
  if (result.load) console.log(`load average (1, 5, 15 min) at start ${load(result.load[0])}, at end ${load(result.load.at(-1))}`);
  for (const f of result.failures ?? []) console.log(`failed: ${String(f).split("\n")[0]}`);
  const out = option("--out");
  if (out) writeFileSync(out, JSON.stringify(result, null, 2) + "\n");
}
