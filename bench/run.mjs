// The benchmarks side by side: the program against the bare reference (bench/bare), under one
// Xvfb of our own, each in a private network and /tmp (tests/process/sandbox.sh) with the fake
// daemon already listening on port 1729, interleaved run by run. Prints one table and keeps the
// raw numbers in bench/results/<date>-<host>.json. Started by bench/run, which builds first.
//
//   node bench/run.mjs [--runs N] [--quick] [--only startup,memory,idle,roundtrip] [--out FILE]
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { cpus, hostname, totalmem } from "node:os";
import { join } from "node:path";
import { build, root, sandboxForm, fake, sleep } from "../tests/process/harness.mjs";
import * as stats from "./stats.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const QUICK = args.includes("--quick");
const RUNS = Number(option("--runs", QUICK ? 3 : 10));
const ONLY = option("--only", "startup,memory,idle,roundtrip").split(",");
const IDLE_WINDOW_S = QUICK ? 15 : 60;
const IDLE_SETTLE_S = QUICK ? 8 : 15;
const ROUNDTRIP_BATCHES = QUICK ? 10 : 40; // per side and run
const IDLE_BATCH = 5; // pairs idling at once, in one window: idle processes barely meet

const bin = {
  program: join(build, "vemlo-desktop"),
  bare: join(build, "bench", "bench-bare"),
  roundtrip: join(build, "bench", "bench-roundtrip"),
  stamp: join(build, "bench", "bench-exec-stamp"),
  trace: join(build, "bench", "libbench-startup-trace.so"),
  tick: join(build, "bench", "bench_tick"),
};
const ROUNDTRIP_JS = join(root, "bench", "roundtrip.js");
const DAEMON_UP = join(root, "bench", "daemon-up.sh");
for (const [name, path] of Object.entries(bin)) {
  if (!existsSync(path)) throw new Error(`${name} is not built: ${path} (bench/run builds it)`);
}

const now = () => (performance.timeOrigin + performance.now()) * 1000; // wall clock, microseconds

// --- the X server --------------------------------------------------------------------------

function startXvfb() {
  let n = 91;
  while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) n++;
  const child = spawn("Xvfb", [`:${n}`, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], { stdio: "ignore" });
  return { child, display: `:${n}` };
}

// --- one sandboxed launch ------------------------------------------------------------------

// Starts the fake daemon in a fresh sandbox, waits until it listens, then execs `argv` through
// bench-exec-stamp. The program's pid is the sandbox's (every step execs), so `pid` is it.
class Launch {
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

function stat(pid) {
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

function descendants(top) {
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
function memoryKiB(pid) {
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
function sample(processes) {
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

function idleFigures(first, last) {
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
// (false when they never do: a focused field's caret keeps a page drawing).
async function quiet(launch, { atLeastMs = 0, limitMs = 30000 } = {}) {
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

// --- the benchmarks -------------------------------------------------------------------------

const PANEL_READY = /panel page call panel_ready answered/;
const BARE_READY = /^bare first frame/;

// Exec to the first frame, each side traced (the wrappers cost microseconds).
async function startup(display, order) {
  const out = {};
  for (const side of order) {
    const launch =
      side === "program"
        ? new Launch("startup", [bin.program, "--background"], { display, trace: true, env: { G_MESSAGES_DEBUG: "vemlo-shell" } })
        : new Launch("startup-bare", [bin.bare], { display, trace: true });
    try {
      const ready = await launch.wait(side === "program" ? PANEL_READY : BARE_READY);
      const exec = launch.execAt();
      out[side] = { ms: (ready.at - exec) / 1000, steps: steps(launch, exec, ready.at, side), served: served(launch, exec) };
    } finally {
      await launch.stop();
    }
    await sleep(500);
  }
  return out;
}

// The start-up's steps in milliseconds after the exec: the trace marks, the page's first call
// and its first frame.
function steps(launch, exec, readyAt, side) {
  const out = {};
  const urls = new Set();
  const first = (key, us) => {
    if (!(key in out)) out[key] = +((us - exec) / 1000).toFixed(1);
  };
  for (const t of launch.traces()) {
    if (t.step === "served") {
      // webkit_uri_scheme_request_finish goes through finish_with_response: one request, two marks.
      if (urls.has(t.detail)) continue;
      urls.add(t.detail);
      first("first page request served", t.us);
      out["last request served"] = +((t.us - exec) / 1000).toFixed(1);
      out["requests served"] = urls.size;
    } else if (t.step === "first-thread-joined") {
      // The program builds its configuration on a thread joined before the toolkit starts.
      if (side === "program") first("configuration built", t.us);
    } else if (t.step === "spawn") {
      first(`spawn ${t.detail.split("/").at(-1)}`, t.us);
    } else {
      first(t.step, t.us);
    }
  }
  const call = launch.lines.find((l) => / page calls /.test(l.text) || /^bare first frame/.test(l.text));
  if (call) first("page script's first call", call.at);
  first("first frame", readyAt);
  return out;
}

// Every page request served, in ms after the exec.
const served = (launch, exec) => {
  const seen = new Set();
  return launch.traces()
    .filter((t) => t.step === "served" && !seen.has(t.detail) && seen.add(t.detail))
    .map((t) => [+((t.us - exec) / 1000).toFixed(1), t.detail]);
};

async function memory(display, order) {
  const out = {};
  for (const side of order) {
    const launch =
      side === "program"
        ? new Launch("memory", [bin.program], { display, env: { G_MESSAGES_DEBUG: "vemlo-shell" } })
        : new Launch("memory-bare", [bin.bare], { display });
    try {
      if (side === "program") {
        await launch.wait(PANEL_READY);
        await launch.wait(/chat page calls /, 20000);
      } else {
        await launch.wait(BARE_READY);
      }
      // The panel's warm-up is 5 s; both pages settle after it.
      const settled = await quiet(launch, { atLeastMs: side === "program" ? 6000 : 1000, limitMs: 15000 });
      const processes = launch.processes().map((p) => ({ comm: p.comm, ...memoryKiB(p.pid) }));
      const total = processes.reduce((sum, p) => sum + p.pssKiB, 0);
      const privateKiB = processes.reduce((sum, p) => sum + p.privateKiB, 0);
      const before = sample(launch.processes());
      await sleep(1000);
      // What still runs once the pages should be idle.
      const after = idleFigures(before, sample(launch.processes()));
      out[side] = { mb: total / 1024, privateMb: privateKiB / 1024, settled, processes, after };
    } finally {
      await launch.stop();
    }
    await sleep(500);
  }
  return out;
}

// Pairs idle side by side in one window: the program in the background (panel loaded, warmed
// up) and the bare reference with its page, the daemon up and nothing happening.
async function idle(display, pairs) {
  const launches = [];
  try {
    // One pair at a time, each up before the next starts: ten WebKit start-ups at once would
    // time each other out.
    for (let i = 0; i < pairs; i++) {
      const pair = {
        program: new Launch("idle", [bin.program, "--background"], { display, env: { G_MESSAGES_DEBUG: "vemlo-shell" } }),
        bare: new Launch("idle-bare", [bin.bare], { display }),
      };
      launches.push(pair);
      await Promise.all([pair.program.wait(PANEL_READY, 60000), pair.bare.wait(BARE_READY, 60000)]);
    }
    await sleep(IDLE_SETTLE_S * 1000);
    const first = launches.map((l) => ({ program: sample(l.program.processes()), bare: sample(l.bare.processes()) }));
    await sleep(IDLE_WINDOW_S * 1000);
    const last = launches.map((l) => ({ program: sample(l.program.processes()), bare: sample(l.bare.processes()) }));
    return launches.map((_, i) => ({
      program: idleFigures(first[i].program, last[i].program),
      bare: idleFigures(first[i].bare, last[i].bare),
    }));
  } finally {
    for (const l of launches) await Promise.all([l.program.stop(), l.bare.stop()]);
  }
}

// Instructions per watch-loop tick: callgrind on bench_tick, two lengths, so start-up cancels.
function instructionsPerTick() {
  const count = (ticks) => {
    const file = join(build, "bench-runs", `callgrind-${ticks}.out`);
    spawnSync("valgrind", ["--tool=callgrind", `--callgrind-out-file=${file}`, bin.tick, String(ticks)], { stdio: "ignore" });
    const total = Number((readFileSync(file, "utf8").match(/^summary:\s+(\d+)/m) ?? [, NaN])[1]);
    rmSync(file, { force: true });
    return total;
  };
  return (count(120) - count(20)) / 100;
}

// Both sides are up at once, each in its own sandbox, and take turns batch by batch (who goes
// first alternating), so a slow spell of the machine falls on both alike.
async function roundtrip(display, order) {
  const launches = {
    program: new Launch("roundtrip", [bin.roundtrip, ROUNDTRIP_JS, "--background"], { display, input: true }),
    bare: new Launch("roundtrip-bare", [bin.bare, "--round-trips", ROUNDTRIP_JS], { display, input: true }),
  };
  try {
    await Promise.all(order.map((side) => launches[side].wait(new RegExp(`^${side} ready$`), 90000)));
    const batches = { program: [], bare: [] };
    for (let i = 0; i < ROUNDTRIP_BATCHES; i++) {
      for (const side of i % 2 ? [...order].reverse() : order) {
        const answer = launches[side].next(new RegExp(`^${side} batch (\\S+)$`), 30000);
        launches[side].child.stdin.write("go\n");
        const { match } = await answer;
        const us = Number(match[1]);
        if (!(us > 0)) throw new Error(`${side}: a batch without a time: ${match[0]}`);
        batches[side].push(us);
      }
    }
    const out = {};
    for (const side of order) out[side] = { us: stats.median(batches[side]), batches: batches[side], batch: 100 };
    return out;
  } finally {
    await Promise.all(Object.values(launches).map((l) => l.stop()));
  }
}

// --- the machine ---------------------------------------------------------------------------

function machine() {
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

// --- main ------------------------------------------------------------------------------------

mkdirSync(join(build, "bench-runs"), { recursive: true });
const x = startXvfb();
const say = (text) => process.stderr.write(`[bench] ${text}\n`);
const raw = { machine: machine(), started: new Date().toISOString(), runs: RUNS, quick: QUICK, idleWindowS: IDLE_WINDOW_S };
try {
  for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${x.display.slice(1)}`); i++) await sleep(50);
  const display = x.display;
  // Alternating who goes first, so neither side always meets the other's leftovers.
  const orders = Array.from({ length: RUNS }, (_, i) => (i % 2 ? ["bare", "program"] : ["program", "bare"]));

  // A run that fails is kept as its error, and the others go on.
  const attempt = async (what, fn) => {
    try {
      return await fn();
    } catch (error) {
      say(`${what} failed: ${String(error.message ?? error).split("\n")[0]}`);
      (raw.failures ??= []).push({ what, error: String(error.message ?? error) });
      return null;
    }
  };
  const note = (list, name, i, unit, digits) => {
    const r = list.at(-1);
    if (r) say(`${name} ${i + 1}/${RUNS}: program ${r.program[unit].toFixed(digits)}, bare ${r.bare[unit].toFixed(digits)} (${unit})`);
  };

  if (ONLY.includes("startup")) {
    // One untimed launch each first: the page cache holds both binaries and libraries after it.
    await attempt("start-up warm-up", () => startup(display, ["program", "bare"]));
    raw.startup = [];
    for (const [i, order] of orders.entries()) {
      const r = await attempt(`start-up ${i + 1}`, () => startup(display, order));
      if (r) raw.startup.push(r);
      note(raw.startup, "start-up", i, "ms", 0);
    }
  }
  if (ONLY.includes("memory")) {
    raw.memory = [];
    for (const [i, order] of orders.entries()) {
      const r = await attempt(`memory ${i + 1}`, () => memory(display, order));
      if (r) raw.memory.push(r);
      note(raw.memory, "memory", i, "mb", 1);
    }
  }
  if (ONLY.includes("roundtrip")) {
    raw.roundtrip = [];
    for (const [i, order] of orders.entries()) {
      const r = await attempt(`round trip ${i + 1}`, () => roundtrip(display, order));
      if (r) raw.roundtrip.push(r);
      note(raw.roundtrip, "round trip", i, "us", 0);
    }
  }
  if (ONLY.includes("idle")) {
    raw.idle = [];
    for (let done = 0; done < RUNS; done += IDLE_BATCH) {
      const pairs = Math.min(IDLE_BATCH, RUNS - done);
      say(`idle: ${pairs} pairs, ${IDLE_SETTLE_S} s settling, ${IDLE_WINDOW_S} s window`);
      raw.idle.push(...((await attempt(`idle from ${done + 1}`, () => idle(display, pairs))) ?? []));
    }
    say("instructions per tick (callgrind)");
    raw.instructionsPerTick = await attempt("callgrind", () => instructionsPerTick());
  }
} finally {
  if (x.child.pid > 0) x.child.kill("SIGTERM");
}

const table = stats.table(raw);
console.log(table);
raw.table = table;
const day = raw.started.slice(0, 10);
const file = option("--out", join(root, "bench", "results", `${day}-${raw.machine.host}.json`));
writeFileSync(file, JSON.stringify(raw, null, 2) + "\n");
console.log(`\nraw numbers: ${file}`);
