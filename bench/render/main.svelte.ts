// The bench page of the streaming render benchmark (bench/render-stream.mjs), run in bench-bare's
// WebKitGTK view (the program's view settings). It streams one long Markdown reply token by token
// and times each update, one item per "go" from the runner:
//   view     the chat page's real MarkdownView, mounted, its `text` set and the DOM brought up to
//            date (flushSync) per token: convert + DOM, as the page does for a streaming reply;
//   reparse  the reference: the whole text through `markdown.parse` per token, sanitised as a
//            whole with the view's own sanitiser and set as innerHTML of a view's `md` element;
//   full     one full conversion of the finished text (parse, sanitise, innerHTML), a few times;
//   lex, blocks  where the view's time goes: the lexer alone on the whole text per token, and the
//            block renderer alone (lex + convert the changed blocks + sanitise), without the DOM.
// Both streams draw in a scroller like the thread's (contain: strict, kept at its end as the text
// grows) and let the view draw a frame whenever 16 ms passed since the last. Math is loaded as the
// page loads it: the view asks for it on the first text that looks like math (the warm-up stream).
import { flushSync, mount, unmount } from "svelte";
import "@vemlo/shared/fonts.css";
import "@vemlo/shared/tokens.css";
import "$lib/../app.css";
import "./style.css";
import { MarkdownView, createBlockRenderer, loadMath, markdown } from "$lib/render";
import { sanitize } from "$lib/render/sanitize";
import { markdownReply, tokens } from "./reply.mjs";

interface Config {
  chars: number;
  seed: number;
  /** The view is updated on every this many tokens (1: every token), the text appended between. */
  viewEvery: number;
  /** The reference re-parses on every this many tokens (1: every token). */
  reparseEvery: number;
  /** The profile items (lex, blocks) run on every this many tokens. */
  profileEvery: number;
  fullRepeats: number;
  /** The stream that goes first in the first round: 0 the view, 1 the reference. */
  offset: number;
  rounds: number;
}

type Post = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
const handler = (window as unknown as { webkit: { messageHandlers: { bench: { postMessage(text: string): Promise<unknown> } } } }).webkit
  .messageHandlers.bench;
const post: Post = async (name, args) => {
  const text = await handler.postMessage(JSON.stringify({ name, args: args ?? {} }));
  return typeof text === "string" && text !== "" ? JSON.parse(text) : null;
};
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const channel = new MessageChannel();
const waiting: (() => void)[] = [];
channel.port1.onmessage = () => waiting.shift()?.();
// A task of its own, unclamped (a chain of timeouts is held to 4 ms each after a few).
const task = () => new Promise<void>((resolve) => (waiting.push(resolve), channel.port2.postMessage(0)));

const scroller = document.querySelector<HTMLElement>(".scroller")!;
const thread = document.querySelector<HTMLElement>(".thread")!;
const host = document.getElementById("reply")!;
// The thread follows the reply's end as its size changes.
new ResizeObserver(() => (scroller.scrollTop = scroller.scrollHeight)).observe(thread);

// The smallest step of the page's clock: WebKit may coarsen it.
function clockStep(): number {
  let least = Infinity;
  for (let i = 0, last = performance.now(); i < 20000; i++) {
    const now = performance.now();
    if (now > last) least = Math.min(least, now - last);
    last = now;
  }
  return least;
}

const quantile = (sorted: Float64Array, q: number) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
const round = (v: number, digits = 3) => +v.toFixed(digits);

// The figures of one stream's update times (ms), `lengths` the text's length at each.
function summary(times: Float64Array, lengths: Int32Array, tokenCount: number, every: number) {
  const sorted = Float64Array.from(times).sort();
  let sum = 0;
  let worst = 0;
  let worstAt = 0;
  let over5 = 0;
  let over16 = 0;
  times.forEach((t, i) => {
    sum += t;
    if (t > worst) [worst, worstAt] = [t, i];
    if (t > 5) over5++;
    if (t > 16) over16++;
  });
  // The mean update over each twentieth of the stream: how the cost grows with the text.
  const parts = 20;
  const buckets: number[] = [];
  for (let b = 0; b < parts; b++) {
    const from = Math.floor((b * times.length) / parts);
    const to = Math.floor(((b + 1) * times.length) / parts);
    let s = 0;
    for (let i = from; i < to; i++) s += times[i];
    buckets.push(round(s / Math.max(1, to - from)));
  }
  return {
    tokens: tokenCount,
    updates: times.length,
    every,
    // Every update timed: the sum; a sampled stream: the sum scaled to every token.
    totalMs: round((sum * tokenCount) / times.length, 1),
    measuredMs: round(sum, 1),
    worstMs: round(worst),
    worstAtChars: lengths[worstAt],
    p50Ms: round(quantile(sorted, 0.5)),
    p90Ms: round(quantile(sorted, 0.9)),
    p99Ms: round(quantile(sorted, 0.99)),
    over5,
    over16,
    buckets,
  };
}

const normal = (text: string | null) => (text ?? "").replace(/\s+/g, "");

let text = "";
let pieces: string[] = [];
let config: Config;

// A fresh view in the thread, as a new reply gets.
function freshView(initial = "") {
  host.replaceChildren();
  const props = $state({ text: initial });
  const view = mount(MarkdownView, { target: host, props });
  flushSync();
  return { props, view, md: host.querySelector<HTMLElement>(".md")! };
}

async function stream(kind: "view" | "reparse", limit = pieces.length) {
  const every = kind === "reparse" ? config.reparseEvery : config.viewEvery;
  const { props, view, md } = freshView();
  const count = Math.ceil(limit / every);
  const times = new Float64Array(count);
  const lengths = new Int32Array(count);
  let sofar = "";
  let k = 0;
  let frames = 0;
  let lastFrame = performance.now();
  const started = lastFrame;
  for (let i = 0; i < limit; i++) {
    sofar += pieces[i];
    if (i % every !== 0 && i !== limit - 1) continue;
    const a = performance.now();
    if (kind === "view") {
      props.text = sofar;
      flushSync();
    } else {
      md.innerHTML = sanitize(markdown.parse(sofar) as string);
    }
    const b = performance.now();
    if (k < count) {
      times[k] = b - a;
      lengths[k++] = sofar.length;
    }
    if (b - lastFrame >= 16) {
      await frame();
      frames++;
      lastFrame = performance.now();
    } else await task();
  }
  const wallMs = performance.now() - started;
  await frame();
  const shown = normal(md.textContent);
  unmount(view);
  host.replaceChildren();
  return { kind, ...summary(times.subarray(0, k), lengths.subarray(0, k), limit, every), wallMs: round(wallMs, 1), frames, shownChars: shown.length };
}

// Where a view's time goes, without the DOM: the lexer alone, and the block renderer alone.
async function profile(kind: "lex" | "blocks") {
  const every = config.profileEvery;
  const render = createBlockRenderer();
  const times: number[] = [];
  const lengths: number[] = [];
  let sofar = "";
  for (let i = 0; i < pieces.length; i++) {
    sofar += pieces[i];
    // Between two updates only the last blocks change, as between two tokens: the cache holds the
    // same blocks either way.
    const timed = i % every === 0 || i === pieces.length - 1;
    if (!timed) continue;
    const a = performance.now();
    if (kind === "lex") markdown.lexer(sofar);
    else render.blocks(sofar);
    const b = performance.now();
    times.push(b - a);
    lengths.push(sofar.length);
    await task();
  }
  return { kind, ...summary(Float64Array.from(times), Int32Array.from(lengths), pieces.length, every) };
}

// One full conversion of the finished text, a few times: parse alone, and parse + sanitise +
// innerHTML; and the view's first conversion of it with an empty cache.
async function full() {
  const { view, md } = freshView();
  const parse: number[] = [];
  const whole: number[] = [];
  const lex: number[] = [];
  const cold: number[] = [];
  for (let r = 0; r < config.fullRepeats; r++) {
    let a = performance.now();
    markdown.lexer(text);
    lex.push(performance.now() - a);
    a = performance.now();
    const html = markdown.parse(text) as string;
    parse.push(performance.now() - a);
    a = performance.now();
    md.innerHTML = sanitize(markdown.parse(text) as string);
    void md.offsetHeight;
    whole.push(performance.now() - a);
    a = performance.now();
    createBlockRenderer()(text);
    cold.push(performance.now() - a);
    void html;
    await frame();
  }
  const shown = normal(md.textContent).length;
  unmount(view);
  host.replaceChildren();
  const med = (v: number[]) => round([...v].sort((x, y) => x - y)[Math.floor(v.length / 2)]);
  return { kind: "full", repeats: config.fullRepeats, lexMs: med(lex), parseMs: med(parse), renderMs: med(whole), blockRendererColdMs: med(cold), all: whole.map((v) => round(v)), shownChars: shown };
}

// Results go out as base64: bench-bare prints a batch's value up to its first "}".
const send = (result: unknown) => post("batch", { us: btoa(JSON.stringify(result)) });

async function main() {
  await frame();
  await frame();
  await post("first_frame");
  config = await (await fetch("/config.json")).json();
  text = markdownReply(config.chars, config.seed);
  pieces = tokens(text);
  for (let r = 0; r < config.rounds; r++) addRound(r + config.offset);
  // Warm-up, untimed: the view's first stream asks for math (as a reply with math does in the
  // page) and the engine compiles the hot paths; then a piece of the reference.
  await stream("view", Math.min(pieces.length, 300 * config.viewEvery));
  const math = await loadMath();
  await stream("reparse", Math.min(pieces.length, 100 * config.reparseEvery));
  await full();
  const step = clockStep();
  await post("ready");
  await send({ kind: "setup", chars: text.length, tokens: pieces.length, math, clockStepMs: step, userAgent: navigator.userAgent });
  for (;;) {
    const what = await post("next");
    if (what !== "go") break;
    // The runner names nothing: it asks for the items in the order of `schedule`.
    const item = schedule.shift();
    if (!item) break;
    await send(await item());
  }
  await post("end");
}

const schedule: (() => Promise<unknown>)[] = [];
// Each round: both streams (their order alternating), one full conversion, the two profiles.
function addRound(n: number) {
  const streams = [() => stream("view"), () => stream("reparse")];
  if (n % 2) streams.reverse();
  schedule.push(...streams, full, () => profile("lex"), () => profile("blocks"));
}

main().catch((error) => post("batch", { us: btoa(JSON.stringify({ kind: "error", error: String(error?.stack ?? error) })) }));
