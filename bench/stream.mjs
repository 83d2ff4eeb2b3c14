#!/usr/bin/env node
// What one streamed agent event costs the chat page, on short and long replies: the built page in
// Debian's Chromium against tools/fake-vemlo streaming as fast as it can, main-thread time (script,
// style, layout, paint tasks) from the send to the reply's end, divided by the reply's events.
// Usage: node bench/stream.mjs [runs]   (needs `npm run build` first)
import { join } from "node:path";
import { launch, open, REPO } from "../tests/pages/browser.mjs";
import { startFake } from "../tests/pages/fake-daemon.mjs";
import { serve } from "../tests/pages/server.mjs";

const RUNS = Number(process.argv[2] ?? 5);
const LENGTHS = [1, 20, 80]; // the generated answer repeated this many times
const PROMPT = "Tell me about streams";

async function scenario(fake, repeat) {
  const body = {
    account: { id: "did:key:z6MkBench", nickname: "bench" },
    server: { running: true },
    sessions: [],
    agent: { tokenMs: 0, thinking: "", repeat },
  };
  await fake.scenario("PUT", body);
}

// The reply's events, read straight from the fake: the page gets the same stream.
async function countEvents(fake) {
  const post = (path, body) =>
    fetch(`${fake.base}/v1/kestrun/${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  const { data } = await (await post("session/new", {})).json();
  await post("session/resume", { session_id: data.id });
  const text = await (await post("agent/prompt", { message: PROMPT })).text();
  return { events: text.split("\n\n").filter((block) => block.trim() !== "").length, chars: text.length };
}

const BUSY = ["ScriptDuration", "RecalcStyleDuration", "LayoutDuration", "TaskDuration"];

async function metrics(cdp) {
  const { metrics: list } = await cdp.send("Performance.getMetrics");
  return Object.fromEntries(list.filter((m) => BUSY.includes(m.name)).map((m) => [m.name, m.value]));
}

async function once(browser, server, fake, repeat) {
  const { page } = await open(browser.context, { width: 1100, height: 760 }, [
    (daemon) => {
      window.__VEMLO_DESKTOP__ = { daemon, titlebar: { left: [], right: [], lights: 84 } };
    },
    fake.base,
  ]);
  try {
    await page.goto(`${server.origin}/`);
    await page.getByRole("textbox", { name: "Message" }).waitFor({ timeout: 20_000 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.getByRole("textbox", { name: "Message" }).fill(PROMPT);
    const before = await metrics(cdp);
    const started = performance.now();
    await page.keyboard.press("Enter");
    await page.waitForFunction(
      () => {
        const reply = document.querySelector(".reply");
        return reply !== null && reply.getAttribute("aria-busy") === "false";
      },
      null,
      { timeout: 120_000, polling: 50 },
    );
    const wall = performance.now() - started;
    const after = await metrics(cdp);
    const shown = await page.locator(".reply .md").last().innerText();
    return { task: (after.TaskDuration - before.TaskDuration) * 1000, script: (after.ScriptDuration - before.ScriptDuration) * 1000, wall, shown: shown.length };
  } finally {
    await page.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serve({ panel: join(REPO, "pages", "panel", "dist"), web: join(REPO, "pages", "chat", "build") });
const fake = await startFake(server.origin);
const browser = await launch();
try {
  console.log(`chat page, cost per streamed event (median of ${RUNS}; min-max)`);
  console.log("repeat | events | reply chars | main-thread ms/event | script ms/event | wall ms/event");
  const rows = [];
  for (const repeat of LENGTHS) {
    await scenario(fake, repeat);
    const { events } = await countEvents(fake);
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await once(browser, server, fake, repeat));
    const per = (key) => runs.map((run) => run[key] / events);
    const fmt = (values) => `${median(values).toFixed(3)} (${Math.min(...values).toFixed(3)}-${Math.max(...values).toFixed(3)})`;
    rows.push({ events, task: median(runs.map((run) => run.task)) });
    console.log(`${String(repeat).padStart(6)} | ${String(events).padStart(6)} | ${String(runs[0].shown).padStart(11)} | ${fmt(per("task"))} | ${fmt(per("script"))} | ${fmt(per("wall"))}`);
  }
  // The fixed cost of a chat (navigation, history, saves) cancels out between the longest two.
  const [a, b] = rows.slice(-2);
  console.log(`marginal main-thread cost per event (longest two): ${((b.task - a.task) / (b.events - a.events)).toFixed(3)} ms`);
} finally {
  await browser.close();
  fake.stop();
  await server.close();
}
