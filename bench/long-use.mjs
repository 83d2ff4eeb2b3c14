#!/usr/bin/env node
// Long use: many streamed replies in one chat window (1,000 of 2 KB; --quick 250), sent one after
// another as fast as they end, through the same driver and scenario as bench/stream-real.mjs, the
// bare page taking its turn after each. Memory (PSS and private, /proc smaps_rollup) of the
// program's UI process and of the chat page's web process is read after the first 100 replies,
// every 100 after, and after the last, once both sides rested a few seconds (WebKit has no call
// that collects a web process's garbage on demand: the rest lets its own collector run).
//
//   node bench/long-use.mjs [--quick] [--runs N] [--replies N] [--chars N] [--reply FILE] [--out FILE]
import { rmSync } from "node:fs";
import { loadavg } from "node:os";
import { pathToFileURL } from "node:url";
import { sleep, memoryKiB, sample, standalone } from "./lib.mjs";
import { median, spread } from "./stats.mjs";
import {
  plainReply, replyScenario, launchSides, stopSides, oneReply, cpuBetween, role, streamOptions,
} from "./stream-real.mjs";

export const name = "long-use";

const FIRST = 100; // the reading every other is held against
const REST_MS = 4000;

// Each process's memory by role; `web` is the chat page's web process (`webPid`).
function memoryNow(launch, webPid) {
  const out = {};
  for (const p of launch.processes()) {
    const r = role(p.comm);
    if (r === "web" && webPid !== null && p.pid !== webPid) continue;
    const m = memoryKiB(p.pid);
    const into = (out[r] ??= { pssKiB: 0, privateKiB: 0, rssKiB: 0 });
    for (const k of Object.keys(into)) into[k] += m[k];
  }
  return out;
}

// The lowest of five readings a second apart, figure by figure: a process's memory swings by
// megabytes for a moment (buffers taken and given back) while what it keeps stays.
async function readMemory(launch, webPid) {
  const all = [];
  for (let i = 0; i < 5; i++) {
    if (i) await sleep(1000);
    all.push(memoryNow(launch, webPid));
  }
  const out = {};
  for (const r of Object.keys(all[0])) {
    out[r] = {};
    for (const k of Object.keys(all[0][r])) out[r][k] = Math.min(...all.map((m) => m[r]?.[k] ?? Infinity));
  }
  return out;
}

async function oneRun(display, scenario, total, say) {
  const sides = await launchSides(display, scenario, name);
  const start = Date.now();
  try {
    const first = { program: sample(sides.program.processes()), bare: sample(sides.bare.processes()) };
    const readings = { program: [], bare: [] };
    const wall = { program: [], bare: [] };
    for (let n = 1; n <= total; n++) {
      try {
        for (const side of ["program", "bare"]) wall[side].push((await oneReply(side, sides[side], scenario)).wallMs);
      } catch (error) {
        // The readings so far still say how memory went; the failure is kept beside them.
        say(`long use: stopped after ${n - 1} replies: ${String(error.message ?? error).split("\n")[0]}`);
        return { readings, failed: { after: n - 1, error: String(error.message ?? error) }, seconds: (Date.now() - start) / 1000 };
      }
      if (n % FIRST !== 0 && n !== total) continue;
      await sleep(REST_MS);
      for (const side of ["program", "bare"]) {
        // The chat page's web process is the one its replies kept busy (the panel's sits idle).
        const { webPid } = cpuBetween(first[side], sample(sides[side].processes()));
        readings[side].push({ replies: n, seconds: (Date.now() - start) / 1000, ...(await readMemory(sides[side], webPid)) });
      }
      const p = readings.program.at(-1);
      say(`long use: ${n}/${total} replies in ${p.seconds.toFixed(0)} s; program UI ${(p.ui.privateKiB / 1024).toFixed(1)} MB, web ${(p.web.privateKiB / 1024).toFixed(1)} MB private`);
    }
    return { readings, seconds: (Date.now() - start) / 1000, wallMs: { program: median(wall.program), bare: median(wall.bare) } };
  } finally {
    await stopSides(sides);
  }
}

// One run (a thousand replies, about five minutes) whatever `runs` the runner gives the quicker
// benchmarks; `repeats` asks for more.
export async function run({ display, quick = false, chars = 2048, reply, tokenMs = 0, replies, repeats = 1, say = () => {} }) {
  const total = replies ?? (quick ? 250 : 1000);
  const scenario = replyScenario(reply ?? plainReply(chars), { tokenMs, tag: name });
  const result = { events: scenario.events, chars: scenario.chars, replies: total, load: [loadavg()], runs: [] };
  for (let i = 0; i < repeats; i++) {
    try {
      const one = await oneRun(display, scenario, total, say);
      result.runs.push(one);
      if (one.failed) (result.failures ??= []).push(`after ${one.failed.after} replies: ${one.failed.error}`);
    } catch (error) {
      (result.failures ??= []).push(String(error.message ?? error));
      say(`long use ${i + 1} failed: ${String(error.message ?? error).split("\n")[0]}`);
    }
  }
  rmSync(scenario.file, { force: true });
  result.load.push(loadavg());
  return result;
}

// Least-squares slope of [x, y] points.
function slope(points) {
  const ok = points.filter(([, y]) => Number.isFinite(y));
  if (ok.length < 2) return NaN;
  const mx = ok.reduce((a, [x]) => a + x, 0) / ok.length;
  const my = ok.reduce((a, [, y]) => a + y, 0) / ok.length;
  const sxx = ok.reduce((a, [x]) => a + (x - mx) ** 2, 0);
  return ok.reduce((a, [x, y]) => a + (x - mx) * (y - my), 0) / sxx;
}

export function rows(result) {
  const out = [];
  const at = (run, side, n) => run.readings[side].find((r) => r.replies === n);
  // A run that stopped early is held against its own last reading.
  const last = Math.min(result.replies, ...result.runs.map((run) => run.readings.program.at(-1)?.replies ?? result.replies));
  for (const [r, label] of [["ui", "UI process"], ["web", "web process"]]) {
    for (const [key, kind] of [["pssKiB", "PSS"], ["privateKiB", "private"]]) {
      const mb = (side, n) => result.runs.map((run) => at(run, side, n)?.[r]?.[key] / 1024).filter(Number.isFinite);
      const growth = (side) => {
        const a = mb(side, FIRST);
        const b = mb(side, last);
        return a.length && b.length ? (median(b) / median(a) - 1) * 100 : NaN;
      };
      const g = growth("program");
      const gb = growth("bare");
      const pct = (v) => (Number.isFinite(v) ? `${v >= 0 ? "+" : ""}${v.toFixed(1)} %` : "-");
      out.push([`long use: ${label} ${kind} after ${FIRST} replies (MB)`, spread(mb("program", FIRST), 1), spread(mb("bare", FIRST), 1), "-", "-", "-"]);
      out.push([
        `long use: ${label} ${kind} after ${last} replies (MB; against after ${FIRST})`,
        spread(mb("program", last), 1),
        spread(mb("bare", last), 1),
        `${pct(g)} (bare ${pct(gb)})`,
        "within 10 %",
        Number.isFinite(g) ? (Math.abs(g) <= 10 ? "yes" : "NO") : "-",
      ]);
    }
    // What one more reply keeps: the slope of private memory over every reading from the first
    // hundred on (least squares), so no one reading's swing decides it.
    const perReply = (side) =>
      result.runs
        .map((run) => slope(run.readings[side].filter((x) => x.replies >= FIRST).map((x) => [x.replies, x[r]?.privateKiB])))
        .filter(Number.isFinite);
    out.push([`long use: ${label} private growth per reply (KiB, fit from ${FIRST} on)`, spread(perReply("program"), 1), spread(perReply("bare"), 1), "-", "-", "-"]);
  }
  out.push([`long use: ${last} replies of ${result.chars} chars, both sides (s)`, spread(result.runs.map((r) => r.seconds), 0), "-", "-", "-", "-"]);
  return out;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  await standalone({ run, rows }, (option) => ({
    ...streamOptions(option),
    repeats: Number(option("--runs", 1)),
    chars: Number(option("--chars", 2048)),
    replies: option("--replies") ? Number(option("--replies")) : undefined,
  }));
}
