#!/usr/bin/env node
// A long chat opened from the session history in the real program's chat window: 200 turns (a
// user's question and a reply with prose, lists, code and TeX; bench/render/reply.mjs, seeded),
// served by the fake daemon as the chat's saved entries, against the same chat with every reply as
// plain text (the same words, no Markdown syntax, so the converter makes only paragraphs).
//
// Each side: the program in the background (panel page ready, warmed up, quiet), then a click on
// the chat in the panel played (bench/frame_mark.c: the panel's own open_chat); the chat window
// opens at "/chat/<id>", loads the history and draws the thread. Marked (bench/thread_mark.c):
//   thread-first  the first frame after a rendered reply (`.md`) appeared: the thread's first paint;
//   thread-last   the first frame with the last reply's closing word: the whole thread drawn;
// both in ms from the click. Then, once the processes are quiet (at least 10 s), the memory of the
// chat window's web process (the one that worked since the click) from /proc: USS and PSS, RSS
// beside. And its JavaScript heap as JSC's own collector reports it: JSC_logGC=1 in the web
// processes logs the live size after each collection; 20 s after the thread was drawn the page is
// made to collect (thread_mark.c makes short-lived garbage: WebKitGTK has no call that collects on
// demand and gives pages no performance.memory), and the live size after the last full collection
// of the heap that collected it (and the least after any) is the page's JS heap. /proc is read
// before that garbage, which would raise it.
// The sides take turns, the one going first alternating run by run, each in a sandbox of its own.
//
//   node bench/long-chat.mjs [--runs N] [--quick] [--turns N] [--out FILE]
// The program (VEMLO_BUILD, default build/) packs the chat page its build was configured with:
// VEMLO_CHAT_PAGE_DIR (default pages/chat/build), e.g. a page built with VEMLO_CHAT_OUT.
import { execFileSync } from "node:child_process";
import { writeFileSync, rmSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bin, build, sleep, need, Launch, quiet, memoryKiB, sample, PANEL_READY, standalone } from "./lib.mjs";
import { median } from "./stats.mjs";
import { plainOf, shortReply } from "./render/reply.mjs";

export const name = "long-chat";

const CHAT = "bench-long-chat";
const MARK = "benchthreadend"; // the last reply's closing word
const threadMark = join(build, "bench", "libbench-thread-mark.so");
const SIDES = ["markdown", "plain"];

// The chat's saved entries, user and reply in turn, each reply's parent its question.
export function history(turns, plain) {
  const chats = [];
  let parent = null;
  for (let n = 0; n < turns; n++) {
    const question = { id: `u${n}`, role: "user", content: `Question ${n + 1}: how does the ${n % 2 ? "parser" : "layout"} handle case ${n}?`, parent_chat_id: parent };
    let reply = shortReply(n + 1);
    if (n === turns - 1) reply += `\n\nThat is all ${MARK}`;
    const answer = { id: `a${n}`, role: "assistant", content: plain ? plainOf(reply) : reply, parent_chat_id: question.id };
    chats.push(question, answer);
    parent = answer.id;
  }
  return chats;
}

function scenario(side, turns) {
  const chats = history(turns, side === "plain");
  const file = join(build, "bench-runs", `${name}-${side}-${process.pid}.json`);
  writeFileSync(
    file,
    JSON.stringify({
      account: { id: "did:key:z6MkBenchLongChat", nickname: "bench" },
      server: { running: true },
      sessions: [{ id: CHAT, name: "A long chat", created_at: 1718300000000, chats }],
    }),
  );
  const chars = chats.reduce((sum, c) => sum + c.content.length, 0);
  return { file, chars };
}

// JSC's collection log (JSC_logGC=1): per heap, each collection's kind and the live size after it.
const START = /\[GC<(0x[0-9a-f]+)>: START \S+ (\d+)kb => (\w+)Collection/;
const END = /\[GC<(0x[0-9a-f]+)>: .* => (\d+)kb, p=.*END\]$/;
function collections(lines) {
  const heaps = new Map();
  const open = new Map();
  for (const { text, at } of lines) {
    let m = text.match(START);
    if (m) {
      open.set(m[1], { at, kind: m[3], beforeKiB: Number(m[2]) });
      continue;
    }
    m = text.match(END);
    if (m && open.has(m[1])) {
      const c = { ...open.get(m[1]), afterKiB: Number(m[2]) };
      open.delete(m[1]);
      if (!heaps.has(m[1])) heaps.set(m[1], []);
      heaps.get(m[1]).push(c);
    }
  }
  return heaps;
}

const webProcesses = (launch) => launch.processes().filter((p) => p.comm.startsWith("WebKitWebProces"));

// The process that spent the most CPU between two samples, and how much (ms).
function cpuBetween(before, after) {
  let best = null;
  for (const [pid, ticks] of Object.entries(after.cpu)) {
    const spent = ticks - (before.cpu[pid] ?? 0);
    if (!best || spent > best.ticks) best = { pid: Number(pid), ticks: spent };
  }
  return best && { pid: best.pid, ms: (best.ticks * 1000) / HZ };
}
const HZ = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
const us = (line) => Number(line.match[1]);

async function once(side, display, turns) {
  const { file, chars } = scenario(side, turns);
  const launch = new Launch(name, [bin.program, "--background"], {
    display,
    input: true,
    env: {
      BENCH_PRELOAD: `${bin.frameMark}:${threadMark}`,
      BENCH_OPEN_CHAT: "1",
      BENCH_THREAD_MARK: MARK,
      FAKE_VEMLO_SCENARIO: file,
      G_MESSAGES_DEBUG: "vemlo-shell",
      JSC_logGC: "1",
    },
  });
  try {
    await launch.wait(PANEL_READY, 60000);
    await quiet(launch, { atLeastMs: 5500, limitMs: 20000 });
    const before = sample(webProcesses(launch));
    launch.child.stdin.write(`open ${CHAT}\n`);
    const request = us(await launch.next(/trace (\d+) request /, 10000));
    const first = us(await launch.wait(/trace (\d+) thread-first \/chat\//, 90000));
    const last = us(await launch.wait(/trace (\d+) thread-last \/chat\//, 90000));
    // Read before the page makes its garbage (20 s after the thread was drawn).
    const settled = await quiet(launch, { atLeastMs: 10000, limitMs: 17000 });
    // The chat window's web process: the one that worked since the click.
    const spent = cpuBetween(before, sample(webProcesses(launch)));
    const memory = spent ? { pid: spent.pid, cpuMs: spent.ms, ...memoryKiB(spent.pid) } : null;
    const junk = us(await launch.wait(/trace (\d+) junk-start \/chat\//, 60000));
    await launch.wait(/trace (\d+) junk-done \/chat\//, 60000);
    await sleep(3000);
    // The chat page's heap: the one that collected the garbage.
    const after = [...collections(launch.lines)].map(([id, list]) => [id, list.filter((c) => c.at >= junk)]);
    after.sort((a, b) => b[1].length - a[1].length);
    const list = after[0]?.[1] ?? [];
    const full = list.filter((c) => c.kind === "Full");
    const heap = list.length
      ? { lastFullKiB: full.at(-1)?.afterKiB ?? null, lastKiB: list.at(-1).afterKiB, leastKiB: Math.min(...list.map((c) => c.afterKiB)), collections: list.length, fullCollections: full.length }
      : null;
    return { chars, firstMs: (first - request) / 1000, lastMs: (last - request) / 1000, settled, memory, heap };
  } finally {
    await launch.stop();
    rmSync(file, { force: true });
  }
}

export async function run({ display, runs, quick = false, turns, say = () => {} }) {
  need("program", "bare", "stamp", "frameMark");
  const count = runs ?? (quick ? 2 : 6);
  const n = turns ?? 200;
  const result = { turns: n, chat: CHAT, load: [loadavg()], runs: [] };
  // One untimed round first: the page cache holds the binaries and libraries after it.
  for (const side of SIDES) await once(side, display, n).catch((error) => say(`warm-up ${side} failed: ${String(error.message ?? error).split("\n")[0]}`));
  for (let i = 0; i < count; i++) {
    const out = {};
    for (const side of i % 2 ? [...SIDES].reverse() : SIDES) {
      try {
        out[side] = await once(side, display, n);
        const r = out[side];
        say(`${name} ${i + 1}/${count} ${side}: first paint ${r.firstMs.toFixed(0)} ms, all drawn ${r.lastMs.toFixed(0)} ms, web USS ${(r.memory?.privateKiB / 1024).toFixed(1)} MB, JS heap ${r.heap?.lastFullKiB ?? r.heap?.lastKiB} KiB`);
      } catch (error) {
        (result.failures ??= []).push(`${side} ${i + 1}: ${error.message ?? error}`);
        say(`${name} ${i + 1}/${count} ${side} failed: ${String(error.message ?? error).split("\n")[0]}`);
      }
      await sleep(300);
    }
    result.runs.push(out);
  }
  result.load.push(loadavg());
  return result;
}

// --- the figures -----------------------------------------------------------------------------------

const spread = (values, digits) =>
  values.length ? `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})` : "-";

export function rows(result) {
  const pick = (side, f) => result.runs.map((r) => (r[side] ? f(r[side]) : NaN)).filter(Number.isFinite);
  const row = (label, f, digits) => {
    const m = pick("markdown", f);
    const p = pick("plain", f);
    const ratio = m.length && p.length ? `${(median(m) / median(p)).toFixed(2)}x` : "-";
    return [label, spread(m, digits), spread(p, digits), ratio, "-", "-"];
  };
  const t = result.turns;
  return [
    row(`long chat (${t} turns, Markdown against plain text): click to the thread's first paint (ms)`, (r) => r.firstMs, 0),
    row(`long chat: click to the whole thread drawn (ms)`, (r) => r.lastMs, 0),
    row(`long chat: chat web process private (USS) (MB)`, (r) => (r.memory?.privateKiB ?? NaN) / 1024, 1),
    row(`long chat: chat web process PSS (MB)`, (r) => (r.memory?.pssKiB ?? NaN) / 1024, 1),
    row(`long chat: JS heap, JSC's live size after the last full collection (MB)`, (r) => (r.heap?.lastFullKiB ?? NaN) / 1024, 1),
    row(`long chat: JS heap, the least live size after a collection (MB)`, (r) => (r.heap?.leastKiB ?? NaN) / 1024, 1),
  ];
}

// --- alone -------------------------------------------------------------------------------------

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  await standalone({ run, rows }, (option) => ({ turns: option("--turns") ? Number(option("--turns")) : undefined }));
}
