#!/usr/bin/env node
// Streaming in the real program: a reply streamed through the chat page inside vemlo-desktop (its
// WebKit), against the bare reference view (bench-bare) running bench/pages/append.html, a page
// that reads the same stream from the same fake daemon and appends each event's text to one
// element. Both sides are up at once under one Xvfb and take turns reply by reply (who goes first
// alternating run by run). Each reply is sampled from /proc, each process's CPU time from just
// before the send to the reply's end, and divided by the reply's events; the wall time is the
// page's own, from the send to the reply's end.
//
// The reply comes from the scenario (`replyScenario`): plain text by default, any text file with
// --reply, so a Markdown reply goes through the same harness.
//
//   node bench/stream-real.mjs [--runs N] [--quick] [--chars N] [--reply FILE] [--token-ms N] [--out FILE]
// Without --token-ms it streams at two paces (below); --quick streams as fast as written only.
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { loadavg } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bin, build, root, sleep, Launch, sample, standalone } from "./lib.mjs";
import { buildScript } from "../tools/fake-vemlo/agent.mjs";
import { ratioRow } from "./stats.mjs";

export const name = "stream";

export const STREAM = join(build, "bench", "bench-stream");
export const SEND_JS = join(root, "bench", "stream-send.js");
export const APPEND_PAGE = join(root, "bench", "pages", "append.html");
// The prompt typed; the bare page sends the same one.
export const PROMPT = "Tell me about streams";
// The chat window's size; the bare window is given the same.
export const CHAT_SIZE = "1100x760";

// --- the reply ------------------------------------------------------------------------------

const WORDS = (
  "the stream of a reply arrives a few characters at a time and every piece is drawn where the " +
  "reader is looking while the model keeps writing its answer out to the end of the line so that " +
  "nothing waits for the whole text before it shows"
).split(" ");

// Plain text of exactly `chars` characters: sentences in paragraphs, the same every time.
export function plainReply(chars) {
  let text = "";
  for (let i = 0, sentence = 0; text.length < chars; i++) {
    const word = WORDS[(i * 7 + sentence) % WORDS.length];
    text += sentence === 0 ? word[0].toUpperCase() + word.slice(1) : word;
    sentence++;
    if (sentence >= 9 + (i % 5)) {
      text += i % 23 === 0 ? ".\n\n" : ". ";
      sentence = 0;
    } else text += " ";
  }
  return text.slice(0, chars - 1).trimEnd().padEnd(chars - 1, ".") + ".";
}

// The daemon every side streams from: signed in, its model server running, no chats, an agent that
// streams `reply` without reasoning, events `tokenMs` apart (0: as fast as it can write them).
// Written to a file the fake daemon starts from; `events` is the reply's length in events, read
// from the fake's own script.
export function replyScenario(reply, { tokenMs = 0, tag = name } = {}) {
  const agent = { tokenMs, reply, thinking: "", tool: null, events: null, end: "close", errorText: "", repeat: 1 };
  const scenario = {
    account: { id: "did:key:z6MkBenchStream", nickname: "bench" },
    server: { running: true },
    sessions: [],
    agent: { tokenMs, reply, thinking: "" },
  };
  const file = join(build, "bench-runs", `${tag}-scenario-${process.pid}.json`);
  writeFileSync(file, JSON.stringify(scenario));
  // `shown`: what the page must show of it, blanks aside (the driver counts the same way); known
  // only for text without Markdown's marks, which the page draws rather than shows.
  const shown = /[#*_`>[\]|$\\<&~-]/.test(reply) ? null : reply.replace(/\s+/g, "").length;
  return { file, events: buildScript(PROMPT, agent, "model").length, chars: reply.length, shown };
}

// --- the two sides ----------------------------------------------------------------------------

// Both sides up and ready: the program with its chat window open and its composer there, the
// bare page with its chat bound. `drawing` (VEMLO_DRAWING) goes to both.
export async function launchSides(display, scenario, tag) {
  if (!existsSync(STREAM)) throw new Error(`bench-stream is not built: ${STREAM}`);
  const drawing = process.env.VEMLO_DRAWING ? { VEMLO_DRAWING: process.env.VEMLO_DRAWING } : {};
  const sides = {
    program: new Launch(tag, [STREAM, SEND_JS], { display, input: true, env: { FAKE_VEMLO_SCENARIO: scenario.file, ...drawing } }),
    bare: new Launch(`${tag}-bare`, [bin.bare, "--page", APPEND_PAGE, "--size", CHAT_SIZE], {
      display,
      input: true,
      // The bare page's own origin is the one the fake answers cross-origin requests for.
      env: { FAKE_VEMLO_SCENARIO: scenario.file, FAKE_VEMLO_ORIGIN: "bench://localhost", ...drawing },
    }),
  };
  try {
    await Promise.all(Object.entries(sides).map(([side, l]) => l.wait(new RegExp(`^${side} ready$`), 90000)));
  } catch (error) {
    await stopSides(sides);
    throw error;
  }
  return sides;
}

export const stopSides = (sides) => Promise.all(Object.values(sides).map((l) => l.stop()));

// A WebKit process that aborts says so on the shared standard error ("pas panic: ..." from its
// allocator, a crash): the reply it was drawing never ends, so the wait ends with the line.
const FAILED = /pas panic|CRASHED|Segmentation fault|Aborted|terminated/i;
function failure(launch) {
  if (!launch.failure) {
    launch.failure = new Promise((_, reject) => {
      const line = launch.line.bind(launch);
      launch.line = (text, at) => {
        line(text, at);
        if (!FAILED.test(text)) return;
        const alive = launch.processes().map((p) => `${p.pid} ${p.comm}`).join(", ");
        reject(new Error(`a WebKit process failed: ${text} (still running: ${alive})`));
      };
    });
    launch.failure.catch(() => {});
  }
  return launch.failure;
}

// One reply on one side, sampled: {wallMs, before, after} or a thrown error.
export async function oneReply(side, launch, scenario) {
  const before = sample(launch.processes());
  const failed = failure(launch);
  const answer = launch.next(new RegExp(`^${side} (?:reply|batch) (.*)$`), 240000);
  answer.catch(() => {}); // the failure may win the race
  launch.child.stdin.write(side === "program" ? `go ${PROMPT}\n` : "go\n");
  const { match } = await Promise.race([answer, failed]);
  const after = sample(launch.processes());
  if (side === "program") {
    const r = JSON.parse(match[1]);
    if (r.state !== "done" || (scenario.shown !== null && r.chars !== scenario.shown)) throw new Error(`program: a reply that went wrong: ${match[1]}`);
    return { wallMs: r.ms, replies: r.replies, before, after };
  }
  const us = Number(match[1]);
  if (!(us > 0)) throw new Error(`bare: a reply that went wrong: ${match[1]}`);
  return { wallMs: us / 1000, before, after };
}

// --- the figures --------------------------------------------------------------------------------

let hz;
const ticksToMs = (ticks) => (ticks * 1000) / (hz ??= Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" })));

// Which part of a side a process is.
export function role(comm) {
  if (comm.startsWith("WebKitWebProces")) return "web";
  if (comm.startsWith("WebKitNetworkPr")) return "network";
  return "ui";
}

// CPU milliseconds each role spent between two samples; `webPid` is the web process that spent the
// most (the chat page's: the panel's sits idle).
export function cpuBetween(before, after) {
  const out = { ui: 0, web: 0, network: 0 };
  let webPid = null;
  let webMost = -1;
  for (const [pid, ticks] of Object.entries(after.cpu)) {
    const spent = ticksToMs(ticks - (before.cpu[pid] ?? 0));
    const r = role(after.names[pid]);
    out[r] += spent;
    if (r === "web" && spent > webMost) [webPid, webMost] = [Number(pid), spent];
  }
  return { ...out, total: out.ui + out.web + out.network, webPid };
}

// The one place a run's figures per event are made: CPU ms per event for each role and in all,
// and wall ms per event, over the replies given.
export function perEvent(replies, events) {
  const n = replies.length * events;
  const sum = (f) => replies.reduce((s, r) => s + f(r), 0) / n;
  const cpu = replies.map((r) => cpuBetween(r.before, r.after));
  return {
    ui: cpu.reduce((s, c) => s + c.ui, 0) / n,
    web: cpu.reduce((s, c) => s + c.web, 0) / n,
    network: cpu.reduce((s, c) => s + c.network, 0) / n,
    total: cpu.reduce((s, c) => s + c.total, 0) / n,
    wall: sum((r) => r.wallMs),
  };
}

// --- the benchmark --------------------------------------------------------------------------------

// One pace: `runs` pairs of launches, each streaming one untimed reply and then `timed` sampled
// ones per side, the sides taking turns.
async function pace({ display, runs, text, tokenMs, timed, say }) {
  const scenario = replyScenario(text, { tokenMs });
  const result = { tokenMs, events: scenario.events, chars: scenario.chars, repliesPerRun: timed, runs: [] };
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ["bare", "program"] : ["program", "bare"];
    let sides;
    try {
      sides = await launchSides(display, scenario, name);
      const got = { program: [], bare: [] };
      // One reply each first, untimed: the first costs its chat's creation and the caches' filling.
      for (let k = 0; k <= timed; k++) {
        for (const side of k % 2 ? [...order].reverse() : order) {
          await sleep(300); // the last reply's saves are done
          const r = await oneReply(side, sides[side], scenario);
          if (k > 0) got[side].push(r);
        }
      }
      const out = {};
      for (const side of order) {
        out[side] = {
          perEvent: perEvent(got[side], scenario.events),
          replies: got[side].map((r) => ({ wallMs: r.wallMs, cpuMs: cpuBetween(r.before, r.after) })),
        };
      }
      result.runs.push(out);
      say(`stream (${tokenMs} ms apart) ${i + 1}/${runs}: web process per event program ${out.program.perEvent.web.toFixed(3)} ms, bare ${out.bare.perEvent.web.toFixed(3)} ms`);
    } catch (error) {
      (result.failures ??= []).push(String(error.message ?? error));
      say(`stream (${tokenMs} ms apart) ${i + 1}/${runs} failed: ${String(error.message ?? error).split("\n")[0]}`);
    } finally {
      if (sides) await stopSides(sides);
    }
  }
  rmSync(scenario.file, { force: true });
  return result;
}

// Two paces by default: as fast as the fake writes (the page takes events in large batches) and
// 2 ms apart (about one event a frame's eighth: each drawn frame shows a few events, as a fast
// model streams).
export async function run({ display, runs = 5, quick = false, chars, reply, tokenMs, replies, say = () => {} }) {
  const text = reply ?? plainReply(chars ?? (quick ? 4096 : 8192));
  const paces = tokenMs !== undefined ? [tokenMs] : quick ? [0] : [0, 2];
  const result = { load: [loadavg()], paces: [] };
  for (const ms of paces) {
    // A paced reply takes its events' time: a shorter one says as much.
    const paced = ms > 0 && reply === undefined && chars === undefined ? plainReply(2048) : text;
    result.paces.push(await pace({ display, runs, text: paced, tokenMs: ms, timed: replies ?? (quick ? 2 : 3), say }));
  }
  result.load.push(loadavg());
  result.failures = result.paces.flatMap((p) => p.failures ?? []);
  return result;
}

export function rows(result) {
  return result.paces.flatMap((p) => {
    const pick = (side, key) => p.runs.map((r) => r[side].perEvent[key]).filter(Number.isFinite);
    const how = p.tokenMs > 0 ? `${p.tokenMs} ms apart` : "as fast as written";
    return [
      ratioRow(`stream ${how}: web process CPU per event (ms; ${p.events} events, ${p.chars} chars)`, pick("program", "web"), pick("bare", "web"), 2),
      ratioRow(`stream ${how}: UI process CPU per event (ms)`, pick("program", "ui"), pick("bare", "ui"), null),
      ratioRow(`stream ${how}: network process CPU per event (ms)`, pick("program", "network"), pick("bare", "network"), null),
      ratioRow(`stream ${how}: all processes CPU per event (ms)`, pick("program", "total"), pick("bare", "total"), 2),
      ratioRow(`stream ${how}: wall time send to end per event (ms)`, pick("program", "wall"), pick("bare", "wall"), null),
    ];
  });
}

// --- alone -------------------------------------------------------------------------------------

// The stream's own options: the reply's length, a reply from a file, the pace.
export const streamOptions = (option) => ({
  chars: option("--chars") ? Number(option("--chars")) : undefined,
  reply: option("--reply") ? readFileSync(option("--reply"), "utf8") : undefined,
  tokenMs: option("--token-ms") !== undefined ? Number(option("--token-ms")) : undefined,
});

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) await standalone({ run, rows }, streamOptions);
