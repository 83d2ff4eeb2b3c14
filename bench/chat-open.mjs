#!/usr/bin/env node
// The chat window's first open, three ways, against the bare reference loading the same page:
//   click   the program in the background (panel page ready, warmed up, quiet); the panel page asks
//           for a chat with its own command, as a click on one of its chat rows does; from that
//           request to the chat page's first frame;
//   second  the program in the background as above; a second `vemlo-desktop` exec'd beside it
//           (same sandbox and session) hands over; from that exec to the chat page's first frame;
//   cold    `vemlo-desktop` without --background, from its exec to the chat page's first frame;
//   bare    bench-bare with the built chat page itself (--page, the chat window's size): from the
//           load asked for to the page's first frame (the page load), and from its exec: the same
//           page, the same mark, one view of its own in a fresh web process.
// The first frame is the one drawn with the page's own content (bench/frame_mark.c, preloaded on
// both sides: two animation frames after the page's first element shows, as the panel's
// panel_ready counts); "ready" is the frame with the chat page's ready view, reported beside.
// Every way runs once per run, the order rotating, each in a sandbox of its own under one Xvfb.
//
//   node bench/chat-open.mjs [--runs N] [--quick] [--out FILE]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bin, build, root, sleep, need, Launch, quiet, DAEMON_UP, PANEL_READY, standalone } from "./lib.mjs";
import { sandboxForm } from "../tests/process/harness.mjs";
import { median } from "./stats.mjs";

export const name = "chat-open";

const CHAT_PAGE = join(root, "pages", "chat", "build", "index.html");
const SIZE = "1100x760"; // the chat window's size (src/window.cpp), at scale 1
const CHAT = "sess-0003"; // one of the fake daemon's chats
// An account made and the model server running: the chat page goes straight to its ready view.
const SCENARIO = join(build, "bench-runs", "chat-open-scenario.json");
const SCENARIO_CONTENT = { account: { id: "did:key:z6MkBenchOpen", nickname: "ada" }, server: { running: true } };
const WAYS = ["click", "second", "cold", "bare"];

const env = { BENCH_PRELOAD: bin.frameMark, FAKE_VEMLO_SCENARIO: SCENARIO, G_MESSAGES_DEBUG: "vemlo-shell" };
const FRAME = /^trace (\d+) frame \/(?!panel\/)/; // a chat page's frame, whatever its route
const READY = /^trace (\d+) ready-frame /;
const us = (line) => Number(line.match.at(1));

// Milliseconds from `start` (µs) to the launch's mark, and to its ready frame when it comes soon.
async function figures(launch, start, limitMs) {
  const frame = await launch.wait(FRAME, limitMs);
  const ready = await launch.wait(READY, 5000).catch(() => null);
  return { ms: (us(frame) - start) / 1000, readyMs: ready ? (us(ready) - start) / 1000 : null };
}

// The program in the background, its panel page up and its warm-up over.
async function background(display, input) {
  const launch = new Launch("chat-open", [bin.program, "--background"], {
    display,
    input,
    env: { ...env, ...(input ? { BENCH_OPEN_CHAT: "1" } : {}) },
  });
  await launch.wait(PANEL_READY, 60000);
  await quiet(launch, { atLeastMs: 5500, limitMs: 20000 });
  return launch;
}

// A second launch inside the first's sandbox and session: "exec <us>" from bench-exec-stamp.
function beside(first, display) {
  return new Promise((resolve, reject) => {
    const child = spawn(
      "nsenter",
      [`--target=${first.pid}`, ...sandboxForm().nsenter, "--net", "--mount", bin.stamp, bin.program],
      {
        cwd: first.dir,
        env: {
          PATH: process.env.PATH,
          HOME: first.dir,
          DISPLAY: display,
          XDG_DATA_HOME: join(first.dir, "data"),
          XDG_RUNTIME_DIR: first.dir,
          VEMLO_BIN: DAEMON_UP,
        },
        stdio: ["ignore", "ignore", "pipe"],
      },
    );
    let err = "";
    child.stderr.on("data", (d) => (err += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), 20000);
    child.on("exit", (code) => {
      clearTimeout(timer);
      const exec = Number((err.match(/^exec (\d+)$/m) ?? [])[1]);
      if (code === 0 && exec > 0) resolve(exec);
      else reject(new Error(`the second launch ended with ${code}: ${err.trim().split("\n").at(-1)}`));
    });
  });
}

async function once(way, display) {
  let launch;
  try {
    if (way === "click") {
      launch = await background(display, true);
      launch.child.stdin.write(`open ${CHAT}\n`);
      const request = await launch.next(/^trace (\d+) request /, 10000);
      return await figures(launch, us(request), 20000);
    }
    if (way === "second") {
      launch = await background(display, false);
      const exec = await beside(launch, display);
      return await figures(launch, exec, 20000);
    }
    if (way === "cold") {
      launch = new Launch("chat-open-cold", [bin.program], { display, env });
      await launch.wait(/^exec /, 10000);
      return await figures(launch, launch.execAt(), 60000);
    }
    launch = new Launch("chat-open-bare", [bin.bare, "--page", CHAT_PAGE, "--size", SIZE], { display, env });
    const load = await launch.wait(/^trace (\d+) load-uri /, 30000);
    const out = await figures(launch, us(load), 30000);
    return { ...out, fromExecMs: (us(await launch.wait(FRAME)) - launch.execAt()) / 1000 };
  } finally {
    await launch?.stop();
  }
}

export async function run({ display, runs, quick, say = () => {} }) {
  need("program", "bare", "stamp", "frameMark");
  writeFileSync(SCENARIO, JSON.stringify(SCENARIO_CONTENT));
  const count = runs ?? (quick ? 3 : 12);
  const result = { chat: CHAT, size: SIZE, page: "pages/chat/build/index.html", load: [loadavg()], runs: [] };
  // One untimed round first: the page cache holds the binaries and libraries after it.
  for (const way of WAYS) await once(way, display).catch(() => {});
  for (let i = 0; i < count; i++) {
    const order = [...WAYS.slice(i % WAYS.length), ...WAYS.slice(0, i % WAYS.length)];
    const out = {};
    for (const way of order) {
      try {
        out[way] = await once(way, display);
      } catch (error) {
        (result.failures ??= []).push(`${way} ${i + 1}: ${error.message ?? error}`);
      }
      await sleep(300);
    }
    result.runs.push(out);
    say(`chat-open ${i + 1}/${count}: ${WAYS.map((w) => `${w} ${out[w] ? out[w].ms.toFixed(0) : "failed"}`).join(", ")} (ms)`);
  }
  result.load.push(loadavg());
  return result;
}

// The nearest-rank percentile.
export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.max(0, Math.ceil((p / 100) * s.length) - 1)] : NaN;
}

const spread = (values) =>
  values.length ? `${median(values).toFixed(0)} (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})` : "-";

const GOAL = 1.5;

// A cold start counts from the exec, toolkit and web process start-up included: its equal bare is
// the bare's exec to the same page's first frame. The other two open a page in a program already up:
// theirs is the bare's page load.
export function rows(result) {
  const pick = (way, key = "ms") => result.runs.map((r) => r[way]?.[key]).filter(Number.isFinite);
  const bares = { load: pick("bare"), exec: pick("bare", "fromExecMs") };
  const ways = [
    ["click", "chat first open, panel click: request to first frame", "load"],
    ["second", "chat first open, second launch: exec to first frame", "load"],
    ["cold", "chat first open, cold start: exec to first frame", "exec"],
  ];
  const out = [];
  for (const [way, label, against] of ways) {
    const p = pick(way);
    const bare = bares[against];
    const goal = `p90 <= ${GOAL}x bare ${against === "load" ? "page load" : "exec to frame"}`;
    const ratio = (q) => percentile(p, q) / percentile(bare, q);
    const met = Number.isFinite(ratio(90)) ? (ratio(90) <= GOAL ? "yes" : "NO") : "-";
    out.push([`${label}, p50 (ms)`, spread(p), spread(bare), `${ratio(50).toFixed(2)}x`, "-", "-"]);
    out.push([`${label}, p90 (ms)`, percentile(p, 90).toFixed(0), percentile(bare, 90).toFixed(0), `${ratio(90).toFixed(2)}x`, goal, met]);
    const ready = pick(way, "readyMs");
    if (ready.length) out.push([`${label.replace("first frame", "ready view's frame")}, p50 (ms)`, spread(ready), "-", "-", "-", "-"]);
  }
  return out;
}

// --- standalone ----------------------------------------------------------------------------------

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) await standalone({ run, rows });
