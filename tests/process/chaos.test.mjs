// The real program against a daemon in chaos (tools/fake-vemlo/chaos.mjs: delays, drops, 5xx, cut
// and noisy bodies, stalls past the limits, bodies far over the caps, flapping): it never crashes,
// its threads and memory stay within bounds, and once the chaos stops its mirrors take the
// daemon's real state within two ticks.
//
// The observable for the mirrors is what the program asks next, in the fake's request log: the
// watch loop stores every mirror from the answers of one tick ("/" then ping, config, account,
// AT Protocol, sharing), so the first tick after the chaos whose every read is answered for real
// leaves every mirror at the daemon's state. The account proves it: made local during the chaos,
// it is read once more and then no longer, which the program does only once its mirror holds it.
//
// CHAOS_SECONDS (default 60) sets the length; CHAOS_SEED the seed (printed, to replay a run).
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { TICK, cleanup, launch, sandboxForm, sleep, until, workdir } from "./harness.mjs";

const SECONDS = Number(process.env.CHAOS_SECONDS ?? 60);
// A fixed seed by default, so the test command deals the same fates each run; tools/chaos draws one.
const SEED = Number(process.env.CHAOS_SEED ?? 3178597968);
const TICK_MS = 5000;
// Bounds over the reading taken before the chaos: a stalled read holds a task thread, a body over
// the cap is buffered up to it (16 MiB) before the read breaks off.
const MORE_THREADS = 24;
const MORE_RSS_KB = 128 * 1024;
// Bodies far over the caps dealt often (the others keep the fake's weights), so a short run shows
// whether the memory they took is given back.
const WEIGHTS = { pass: 5, huge: 20, delay: 2 };
// What may stay in use once the chaos is over.
const KEPT_RSS_KB = 24 * 1024;

// The program's own figures (the sandbox execs it, so the child's pid is the program's).
function figures(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(status.match(new RegExp(`^${name}:\\s+(\\d+)`, "m"))[1]);
  return { threads: field("Threads"), rssKb: field("VmRSS") };
}

// A control request to the fake inside the program's network (by node, which the tests have anyway).
const REQUEST = `fetch("http://127.0.0.1:1729" + process.argv[1], { method: process.argv[2], body: process.argv[3],
  signal: AbortSignal.timeout(5000) }).then((r) => process.exit(r.status === 200 ? 0 : 1), () => process.exit(2));`;
function control(app, method, path, body) {
  const r = spawnSync(
    "nsenter",
    [`--target=${app.pid}`, ...sandboxForm().nsenter, "--net", process.execPath, "-e", REQUEST, path, method,
      JSON.stringify(body)],
    { encoding: "utf8", timeout: 10000 },
  );
  if (r.status !== 0) throw new Error(`${method} ${path}: exit ${r.status} ${r.stderr}`);
}

// Ticks in the log from index `from` on: runs starting at "GET /" (the fake logs each read once
// answered or dropped, so a tick's reads are ordered by arrival time `t`).
function ticks(entries) {
  const sorted = [...entries].sort((a, b) => a.t - b.t);
  const out = [];
  for (const e of sorted) {
    const what = `${e.method} ${e.path}`;
    if (what === "GET /") out.push([e]);
    else if (out.length && TICK.includes(what)) out.at(-1).push(e);
  }
  return out;
}

const clean = (tick) =>
  tick.at(-1) && `${tick.at(-1).method} ${tick.at(-1).path}` === "GET /remote-status" &&
  tick.every((e) => e.status !== null && !("chaos" in e));

test(`the program rides out ${SECONDS} s of a daemon in chaos and converges after it`, { timeout: (SECONDS + 120) * 1000 }, async () => {
  const dir = workdir("chaos");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify({ server: { running: true } }));
  const app = launch(dir, ["--background"], { FAKE_VEMLO_SCENARIO: scenario });
  console.log(`[chaos] seed ${SEED}, ${SECONDS} s`);
  try {
    await until(() => app.requests().some((r) => r.path === "/remote-status"), { timeout: 30000, what: "a full tick" });
    // After the panel's warm-up (5 s), so its web view is counted in the reading before.
    await sleep(7000);
    const before = figures(app.pid);
    control(app, "PATCH", "/__fake/scenario", { chaos: { seed: SEED, weights: WEIGHTS } });

    const peak = { ...before };
    const end = Date.now() + SECONDS * 1000;
    let madeLocal = false;
    while (Date.now() < end) {
      assert.ok(app.alive(), `the program ended in the chaos:\n${app.output.slice(-2000)}`);
      const now = figures(app.pid);
      peak.threads = Math.max(peak.threads, now.threads);
      peak.rssKb = Math.max(peak.rssKb, now.rssKb);
      // Halfway through, the daemon's real state changes under the chaos.
      if (!madeLocal && end - Date.now() < (SECONDS * 1000) / 2) {
        control(app, "PATCH", "/__fake/scenario", { account: { id: "did:key:z6MkChaos", nickname: "chaos" } });
        madeLocal = true;
      }
      await sleep(500);
    }

    const seen = app.requests().length;
    control(app, "PATCH", "/__fake/scenario", { chaos: null });
    const off = Date.now();
    const fates = {};
    for (const r of app.requests()) if (r.chaos) fates[r.chaos] = (fates[r.chaos] ?? 0) + 1;

    // A clean tick, then one that no longer asks for the account.
    const after = () => app.requests().slice(seen).filter((r) => !("chaos" in r));
    const first = await until(() => ticks(after()).find(clean), { timeout: 4 * TICK_MS, every: 50, what: "a clean tick" });
    const converged = Date.now() - off;
    await until(() => ticks(after()).filter(clean).length >= 2, { timeout: 3 * TICK_MS, what: "a second clean tick" });
    const [, second] = ticks(after()).filter(clean);
    assert.ok(app.alive(), "the program ended");
    const settled = figures(app.pid);

    console.log(
      `[chaos] ${Object.values(fates).reduce((a, b) => a + b, 0)} requests under chaos: ${JSON.stringify(fates)}\n` +
        `[chaos] threads ${before.threads} before, ${peak.threads} peak, ${settled.threads} after; ` +
        `RSS ${before.rssKb >> 10} MiB before, ${peak.rssKb >> 10} MiB peak, ${settled.rssKb >> 10} MiB after\n` +
        `[chaos] converged ${converged} ms after the chaos stopped (bound ${2 * TICK_MS} ms)`,
    );
    assert.ok(peak.threads <= before.threads + MORE_THREADS, `threads ${before.threads} -> ${peak.threads}`);
    assert.ok(peak.rssKb <= before.rssKb + MORE_RSS_KB, `RSS ${before.rssKb} -> ${peak.rssKb} kB`);
    assert.ok(settled.rssKb <= before.rssKb + KEPT_RSS_KB, `RSS ${before.rssKb} kB before, ${settled.rssKb} kB after`);
    assert.ok(converged <= 2 * TICK_MS, `converged after ${converged} ms`);
    assert.ok(first.length >= TICK.length - 1);
    assert.deepEqual(
      second.map((e) => `${e.method} ${e.path}`),
      TICK.filter((p) => p !== "GET /v1/kestrun/account/status"),
      "the account mirror does not hold the local account",
    );
    assert.ok(Object.keys(fates).length >= 6, `few fates came up: ${JSON.stringify(fates)}`);
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
