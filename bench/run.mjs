// The benchmarks side by side: the program against the bare reference (bench/bare), under one
// Xvfb of our own, each in a private network and /tmp (tests/process/sandbox.sh) with the fake
// daemon already listening on port 1729, interleaved run by run. Prints one table and keeps the
// raw numbers in bench/results/<date>-<host>.json. Started by bench/run, which builds first.
//
//   node bench/run.mjs [--runs N] [--quick] [--only startup,memory,idle,roundtrip,chat-idle,chat-open,stream,long-use]
//                      (render-stream and long-chat run only when named in --only)
//                      [--drawing software,gpu] [--out FILE]
// Start-up and memory are measured in each drawing mode of --drawing, forced on both sides alike
// (VEMLO_DRAWING); the others in the mode the machine chooses.
import { spawnSync } from "node:child_process";
import { readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  bin, build, root, sleep, ROUNDTRIP_JS, PANEL_READY, BARE_READY, Launch, startXvfb, xvfbUp, sample, idleFigures, quiet,
  memoryKiB, machine, need,
} from "./lib.mjs";
import * as stats from "./stats.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const QUICK = args.includes("--quick");
const RUNS = Number(option("--runs", QUICK ? 3 : 10));
const ONLY = option("--only", ["startup", "memory", "idle", "roundtrip", ...Object.keys(stats.MODULES).filter((m) => !stats.ON_REQUEST.has(m))].join(",")).split(",");
const DRAWINGS = option("--drawing", "software,gpu").split(",");
const IDLE_WINDOW_S = QUICK ? 15 : 60;
const IDLE_SETTLE_S = QUICK ? 8 : 15;
const ROUNDTRIP_BATCHES = QUICK ? 10 : 40; // per side and run
const MEMORY_SETTLE_MS = 10000;
const IDLE_BATCH = 5; // pairs idling at once, in one window: idle processes barely meet
need("program", "bare", "stamp", "trace", ...(ONLY.includes("roundtrip") ? ["roundtrip"] : []), ...(ONLY.includes("idle") ? ["tick"] : []));

// --- the benchmarks -------------------------------------------------------------------------

// Exec to the first frame, each side traced (the wrappers cost microseconds).
async function startup(display, order, drawing) {
  const out = {};
  for (const side of order) {
    const env = { VEMLO_DRAWING: drawing };
    const launch =
      side === "program"
        ? new Launch("startup", [bin.program, "--background"], { display, trace: true, env: { ...env, G_MESSAGES_DEBUG: "vemlo-shell" } })
        : new Launch("startup-bare", [bin.bare], { display, trace: true, env });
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

async function memory(display, order, drawing) {
  const out = {};
  for (const side of order) {
    const env = { VEMLO_DRAWING: drawing };
    const launch =
      side === "program"
        ? new Launch("memory", [bin.program], { display, env: { ...env, G_MESSAGES_DEBUG: "vemlo-shell" } })
        : new Launch("memory-bare", [bin.bare], { display, env });
    try {
      if (side === "program") {
        await launch.wait(PANEL_READY);
        await launch.wait(/chat page calls /, 20000);
      } else {
        await launch.wait(BARE_READY);
      }
      // Both sides alike: MEMORY_SETTLE_MS after their first frame (past the panel's 5 s warm-up and
      // the first collections of what the pages' start-up left behind), then quiet.
      const settled = await quiet(launch, { atLeastMs: MEMORY_SETTLE_MS, limitMs: MEMORY_SETTLE_MS + 10000 });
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

// What the views draw with on this machine unforced: the bare's first line says.
async function chosenDrawing(display) {
  const launch = new Launch("drawing", [bin.bare], { display });
  try {
    return (await launch.wait(/^bare drawing (.*)$/)).match[1];
  } finally {
    await launch.stop();
  }
}

// --- main ------------------------------------------------------------------------------------

const x = startXvfb();
const say = (text) => process.stderr.write(`[bench] ${text}\n`);
const raw = { machine: machine(), started: new Date().toISOString(), runs: RUNS, quick: QUICK, idleWindowS: IDLE_WINDOW_S };
try {
  await xvfbUp(x);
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
  raw.machine.drawing = await attempt("the machine's drawing mode", () => chosenDrawing(display));
  // Each run measures every drawing mode, the mode going first alternating too.
  const byDrawing = async (name, fn, unit, digits) => {
    const out = Object.fromEntries(DRAWINGS.map((d) => [d, []]));
    for (const [i, order] of orders.entries()) {
      for (const drawing of i % 2 ? [...DRAWINGS].reverse() : DRAWINGS) {
        const r = await attempt(`${name} ${i + 1} (${drawing})`, () => fn(display, order, drawing));
        if (r) out[drawing].push(r);
        note(out[drawing], `${name} (${drawing})`, i, unit, digits);
      }
    }
    return out;
  };

  if (ONLY.includes("startup")) {
    // One untimed launch each first: the page cache holds both binaries and libraries after it.
    for (const drawing of DRAWINGS) await attempt("start-up warm-up", () => startup(display, ["program", "bare"], drawing));
    raw.startup = await byDrawing("start-up", startup, "ms", 0);
  }
  if (ONLY.includes("memory")) {
    // One unmeasured launch each first: the first WebKit processes on a new X server run larger.
    for (const drawing of DRAWINGS) await attempt("memory warm-up", () => memory(display, ["program", "bare"], drawing));
    raw.memory = await byDrawing("memory", memory, "mb", 1);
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
  for (const [name, file] of Object.entries(stats.MODULES)) {
    if (!ONLY.includes(name)) continue;
    say(name);
    raw[name] = await attempt(name, async () => (await import(file)).run({ display, runs: RUNS, quick: QUICK, say }));
  }
} finally {
  if (x.child.pid > 0) x.child.kill("SIGTERM");
}

const table = await stats.table(raw);
console.log(table);
raw.table = table;
const day = raw.started.slice(0, 10);
const file = option("--out", join(root, "bench", "results", `${day}-${raw.machine.host}.json`));
writeFileSync(file, JSON.stringify(raw, null, 2) + "\n");
console.log(`\nraw numbers: ${file}`);
