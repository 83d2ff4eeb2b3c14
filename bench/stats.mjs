// The figures of a run of bench/run.mjs: medians, spreads and the one table against the goals.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  const mid = Math.floor(s.length / 2);
  return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
};

// Median with the lowest and highest run: "812 (790-840)".
export const spread = (values, digits) => {
  if (!values.length) return "-";
  const f = (v) => v.toFixed(digits);
  return `${f(median(values))} (${f(Math.min(...values))}-${f(Math.max(...values))})`;
};

// A row comparing the two sides' figure against a goal on their ratio (null: no goal). Without a
// figure on either side, or a bare at zero, there is no ratio.
export function ratioRow(label, program, bare, goal, digits = 3) {
  const ratio = program.length && bare.length && median(bare) > 0 ? median(program) / median(bare) : null;
  const limit = goal ? `<= ${goal}x` : "-";
  if (ratio === null) return [label, spread(program, digits), spread(bare, digits), "-", limit, "-"];
  return [label, spread(program, digits), spread(bare, digits), `${ratio.toFixed(2)}x`, limit, goal ? (ratio <= goal ? "yes" : "NO") : "-"];
}

const pick = (runs, side, key) => (runs ?? []).map((r) => r[side]?.[key]).filter((v) => Number.isFinite(v));

// The steps' medians, both sides, for the start-up breakdown.
export function breakdown(runs) {
  const keys = [];
  for (const r of runs) for (const side of ["program", "bare"]) for (const k of Object.keys(r[side].steps)) if (!keys.includes(k)) keys.push(k);
  const at = (side, k) => {
    const v = runs.map((r) => r[side].steps[k]).filter((x) => x !== undefined);
    return v.length ? median(v).toFixed(1) : "-";
  };
  const order = (k) => Number(at("program", k) === "-" ? at("bare", k) : at("program", k));
  keys.sort((a, b) => (a === "requests served") - (b === "requests served") || order(a) - order(b));
  const rows = keys.map((k) => [k, at("program", k), at("bare", k)]);
  return format([["start-up step (ms after exec, median)", "program", "bare"], ...rows]);
}

export function format(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => String(r[c]).length)));
  const line = (r) => r.map((cell, c) => String(cell).padEnd(widths[c])).join("  ").trimEnd();
  return [line(rows[0]), widths.map((w) => "-".repeat(w)).join("  "), ...rows.slice(1).map(line)].join("\n");
}

// The benchmarks that live in modules of their own: `run` measures, `rows` gives their lines.
export const MODULES = {
  "chat-idle": "./chat-idle.mjs",
  "chat-open": "./chat-open.mjs",
  stream: "./stream-real.mjs",
  "long-use": "./long-use.mjs",
  "render-stream": "./render-stream.mjs",
  "long-chat": "./long-chat.mjs",
};
// Modules that run only when named (--only): each takes the better part of an hour.
export const ON_REQUEST = new Set(["render-stream", "long-chat"]);

export async function table(raw) {
  const rows = [["benchmark", "program", "bare", "against bare", "goal", "met"]];
  // Start-up and memory per drawing mode; a file from before the modes holds one list.
  const modes = (runs) => (Array.isArray(runs) ? { "as measured": runs } : (runs ?? {}));
  for (const [drawing, runs] of Object.entries(modes(raw.startup))) {
    const p = pick(runs, "program", "ms");
    const b = pick(runs, "bare", "ms");
    const ratio = median(p) / median(b);
    rows.push([`start-up, ${drawing}: exec to first frame (ms)`, spread(p, 0), spread(b, 0), `${ratio.toFixed(2)}x`, "<= 1.15x", ratio <= 1.15 ? "yes" : "NO"]);
  }
  for (const [drawing, runs] of Object.entries(modes(raw.memory))) {
    const p = pick(runs, "program", "mb");
    const b = pick(runs, "bare", "mb");
    const diff = median(p) - median(b);
    rows.push([`memory, ${drawing}: total PSS, pages loaded (MB)`, spread(p, 1), spread(b, 1), `+${diff.toFixed(1)} MB`, "<= +25 MB", diff <= 25 ? "yes" : "NO"]);
    // PSS divides shared pages among every process on the machine that maps them; private
    // memory does not depend on what else runs.
    const pp = pick(runs, "program", "privateMb");
    const bp = pick(runs, "bare", "privateMb");
    if (pp.length && bp.length) {
      const more = median(pp) - median(bp);
      rows.push([`memory, ${drawing}: private (USS) (MB)`, spread(pp, 1), spread(bp, 1), `+${more.toFixed(1)} MB`, "<= +25 MB", more <= 25 ? "yes" : "NO"]);
    }
  }
  if (raw.idle) {
    const p = pick(raw.idle, "program", "cpuMsPerMinute");
    const b = pick(raw.idle, "bare", "cpuMsPerMinute");
    const share = median(p) / 600; // ms per minute -> % of a core
    const met = share <= 0.2 && median(p) <= median(b);
    rows.push(["idle: CPU (ms per minute)", spread(p, 0), spread(b, 0), `${share.toFixed(3)} % of a core`, "<= 0.2 % and <= bare", met ? "yes" : "NO"]);
    const wp = pick(raw.idle, "program", "wakeupsPerSecond");
    const wb = pick(raw.idle, "bare", "wakeupsPerSecond");
    rows.push(["idle: wake-ups per second", spread(wp, 1), spread(wb, 1), `${(median(wp) - median(wb)).toFixed(1)} more`, "<= bare", median(wp) <= median(wb) ? "yes" : "NO"]);
  }
  if (Number.isFinite(raw.instructionsPerTick)) {
    rows.push(["idle: instructions per watch-loop tick", Math.round(raw.instructionsPerTick), "-", "-", "-", "-"]);
  }
  if (raw.roundtrip) {
    const p = pick(raw.roundtrip, "program", "us");
    const b = pick(raw.roundtrip, "bare", "us");
    const ratio = median(p) / median(b);
    rows.push(["round trip page-native-page (us)", spread(p, 0), spread(b, 0), `${ratio.toFixed(2)}x`, "<= 1.2x", ratio <= 1.2 ? "yes" : "NO"]);
  }
  for (const [name, file] of Object.entries(MODULES)) {
    if (raw[name]) rows.push(...(await import(file)).rows(raw[name]));
  }
  let runs = `${raw.runs} runs each, medians (lowest-highest); idle over ${raw.idleWindowS} s windows`;
  if (raw.failures?.length) runs += `; ${raw.failures.length} failed (their errors are in the JSON)`;
  if (raw.machine?.drawing) runs += `; this machine draws ${raw.machine.drawing}`;
  const steps = Object.entries(modes(raw.startup)).map(([drawing, r]) => `\n${drawing}:\n${breakdown(r)}`);
  return [format(rows), runs, ...steps].join("\n");
}

// `node bench/stats.mjs FILE` prints the table of a saved run again.
// A file a module wrote alone (`node bench/<module> --out FILE`) names its module; older ones are
// known by their shape.
function moduleOf(raw) {
  if (MODULES[raw.benchmark]) return raw.benchmark;
  if (raw.config?.viewEvery !== undefined) return "render-stream";
  if (raw.chat === "bench-long-chat") return "long-chat";
  return undefined;
}

export async function print(raw) {
  const name = moduleOf(raw);
  if (name === undefined) return table(raw);
  return format([["benchmark", "program", "bare", "against bare", "goal", "met"], ...(await import(MODULES[name])).rows(raw)]);
}

// `node bench/stats.mjs FILE` prints the table of a saved run again.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  // Not awaited here: the modules whose rows it reads import this one, which must have finished first.
  print(JSON.parse(readFileSync(process.argv[2], "utf8"))).then(console.log);
}
