#!/usr/bin/env node
// Streaming a long Markdown reply through the chat page's real renderer, in the program's own
// engine: bench-bare (a WebKitGTK view with the program's view settings) runs bench/render's page,
// which bundles pages/chat/src/lib/render as the chat page does (the math module a chunk of its own,
// loaded on first need). A 50 KB reply (prose, code in six languages, tables, inline and display
// math; bench/render/reply.mjs, seeded) is cut into 2 to 6 character tokens and streamed:
//   view     the real MarkdownView mounted, its text set and its DOM brought up to date per token
//            (convert + DOM): each update timed in the page;
//   reparse  the reference, in the same run and the same view: the whole text through
//            `markdown.parse` per token, sanitised whole by the view's sanitiser, set as innerHTML
//            (--reparse-every N re-parses only every N-th token and scales its total: a full
//            re-parse of every token of 50 KB takes minutes);
//   full     one full conversion of the finished text (parse + sanitise + innerHTML + layout);
//   lex, blocks  the profile: the lexer alone and the block renderer alone per token, no DOM.
// The two streams take turns, the one going first alternating round by round and run by run. The
// web process's CPU time is read from /proc around each item.
//
//   node bench/render-stream.mjs [--runs N] [--rounds N] [--quick] [--chars N] [--reparse-every N]
//                                [--profile-every N] [--out FILE]
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bin, build, root, need, Launch, sample, standalone } from "./lib.mjs";
import { cpuBetween, CHAT_SIZE } from "./stream-real.mjs";
import { median } from "./stats.mjs";

export const name = "render-stream";

const PAGE_DIR = join(build, "bench-render");

// Bundles the bench page with the render module as it stands now.
export function buildPage(out = PAGE_DIR) {
  const vite = join(root, "node_modules", ".bin", "vite");
  const done = spawnSync(vite, ["build", "--config", join(root, "bench", "render", "vite.config.mjs")], {
    cwd: root,
    env: { ...process.env, BENCH_RENDER_OUT: out },
    encoding: "utf8",
  });
  if (done.status !== 0) throw new Error(`the bench page did not build:\n${done.stdout}\n${done.stderr}`);
  return out;
}

// What the page sends back: base64 JSON after "bare batch".
const decode = (match) => JSON.parse(Buffer.from(JSON.parse(match[1]), "base64").toString("utf8"));

async function item(launch) {
  const before = sample(launch.processes());
  const answer = launch.next(/^bare batch (.*)$/, 20 * 60 * 1000);
  launch.child.stdin.write("go\n");
  const result = decode((await answer).match);
  const cpu = cpuBetween(before, sample(launch.processes()));
  if (result.kind === "error") throw new Error(`the bench page failed: ${result.error}`);
  return { ...result, cpuMs: { web: cpu.web, total: cpu.total } };
}

export async function run({ display, runs, quick = false, rounds, chars, viewEvery, reparseEvery, profileEvery, say = () => {} }) {
  need("bare");
  const count = runs ?? (quick ? 1 : 3);
  const config = {
    chars: chars ?? 51200,
    seed: 1,
    viewEvery: viewEvery ?? 1,
    reparseEvery: reparseEvery ?? 1,
    profileEvery: profileEvery ?? 10,
    fullRepeats: 9,
    rounds: rounds ?? 1,
  };
  mkdirSync(PAGE_DIR, { recursive: true });
  say("building the bench page");
  buildPage();
  const result = { config, load: [loadavg()], runs: [] };
  for (let i = 0; i < count; i++) {
    writeFileSync(join(PAGE_DIR, "config.json"), JSON.stringify({ ...config, offset: i }));
    const launch = new Launch(name, [bin.bare, "--page", join(PAGE_DIR, "index.html"), "--size", CHAT_SIZE], { display, input: true });
    try {
      // The warm-up (a whole stream through the view, which loads math) comes before "ready".
      await launch.wait(/^bare ready$/, 20 * 60 * 1000);
      const setup = decode((await launch.wait(/^bare batch (.*)$/)).match);
      const items = [];
      for (let k = 0; k < config.rounds * 5; k++) {
        const r = await item(launch);
        items.push(r);
        if (r.kind === "view" || r.kind === "reparse") {
          say(`${name} ${i + 1}/${count}: ${r.kind} worst ${r.worstMs.toFixed(2)} ms, total ${r.totalMs.toFixed(0)} ms, web CPU ${r.cpuMs.web.toFixed(0)} ms`);
        } else if (r.kind === "full") say(`${name} ${i + 1}/${count}: one full render ${r.renderMs} ms (parse ${r.parseMs} ms)`);
        else say(`${name} ${i + 1}/${count}: ${r.kind} alone total ${r.totalMs.toFixed(0)} ms, worst ${r.worstMs.toFixed(2)} ms`);
      }
      launch.child.stdin.write("end\n");
      result.runs.push({ setup, items });
    } catch (error) {
      (result.failures ??= []).push(String(error.message ?? error));
      say(`${name} ${i + 1}/${count} failed: ${String(error.message ?? error).split("\n")[0]}`);
    } finally {
      await launch.stop();
    }
  }
  result.load.push(loadavg());
  return result;
}

// --- the figures -----------------------------------------------------------------------------------

const spread = (values, digits) =>
  values.length ? `${median(values).toFixed(digits)} (${Math.min(...values).toFixed(digits)}-${Math.max(...values).toFixed(digits)})` : "-";

export function rows(result) {
  const items = (kind) => result.runs.flatMap((r) => r.items.filter((x) => x.kind === kind));
  const of = (kind, f) => items(kind).map(f).filter(Number.isFinite);
  const setup = result.runs[0]?.setup;
  const tokens = setup ? `${setup.tokens} tokens, ${setup.chars} chars` : "";
  const full = median(of("full", (x) => x.renderMs));
  const view = of("view", (x) => x.totalMs);
  const reparse = of("reparse", (x) => x.totalMs);
  const viewWorst = of("view", (x) => x.worstMs);
  const met = (ok) => (ok ? "yes" : "NO");
  const pct = (kind, key) => `${(100 * median(of(kind, (x) => x[key] / x.updates))).toFixed(0)} %`;
  const cpuPer = (kind) => of(kind, (x) => x.cpuMs.web / x.updates);
  const out = [
    [`render stream (${tokens}): worst single update, view (ms)`, spread(viewWorst, 2), spread(of("reparse", (x) => x.worstMs), 2), "-", "< 5 ms", met(median(viewWorst) < 5)],
    [`render stream: share of updates over 5 ms / over 16 ms`, `${pct("view", "over5")} / ${pct("view", "over16")}`, `${pct("reparse", "over5")} / ${pct("reparse", "over16")}`, "-", "-", "-"],
    [`render stream: p50 / p99 update (ms)`, `${median(of("view", (x) => x.p50Ms)).toFixed(2)} / ${median(of("view", (x) => x.p99Ms)).toFixed(2)}`, `${median(of("reparse", (x) => x.p50Ms)).toFixed(2)} / ${median(of("reparse", (x) => x.p99Ms)).toFixed(2)}`, "-", "-", "-"],
    [`render stream: total update time, all tokens (ms)`, spread(view, 0), spread(reparse, 0), `${(median(view) / median(reparse)).toFixed(3)}x`, "-", "-"],
    [`render stream: total / one full render of the finished text`, `${(median(view) / full).toFixed(1)}x`, `${(median(reparse) / full).toFixed(1)}x`, "-", "<= 3x", met(median(view) / full <= 3)],
    // Frames are drawn per 16 ms whatever the sampling: per update, the drawing is in it too.
    [`render stream: web process CPU per update, drawing included (ms)`, spread(cpuPer("view"), 1), spread(cpuPer("reparse"), 1), `${(median(cpuPer("view")) / median(cpuPer("reparse"))).toFixed(3)}x`, "-", "-"],
    [`render: one full render of the finished text (parse + sanitise + DOM + layout) (ms)`, spread(of("full", (x) => x.renderMs), 1), "-", "-", "-", "-"],
    [`render: one full parse alone / lexer alone (ms)`, `${median(of("full", (x) => x.parseMs)).toFixed(1)} / ${median(of("full", (x) => x.lexMs)).toFixed(1)}`, "-", "-", "-", "-"],
    [`render profile: lexer alone per token, total / worst (ms)`, `${median(of("lex", (x) => x.totalMs)).toFixed(0)} / ${median(of("lex", (x) => x.worstMs)).toFixed(2)}`, "-", "-", "-", "-"],
    [`render profile: block renderer alone per token, total / worst (ms)`, `${median(of("blocks", (x) => x.totalMs)).toFixed(0)} / ${median(of("blocks", (x) => x.worstMs)).toFixed(2)}`, "-", "-", "-", "-"],
  ];
  return out;
}

// --- alone -------------------------------------------------------------------------------------

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  await standalone({ run, rows }, (option) => ({
    rounds: option("--rounds") ? Number(option("--rounds")) : undefined,
    chars: option("--chars") ? Number(option("--chars")) : undefined,
    viewEvery: option("--view-every") ? Number(option("--view-every")) : undefined,
    reparseEvery: option("--reparse-every") ? Number(option("--reparse-every")) : undefined,
    profileEvery: option("--profile-every") ? Number(option("--profile-every")) : undefined,
  }));
}
