#!/usr/bin/env node
// The chat window focused and idle: the program (no --background) with its chat window open on the
// home page, the window holding the X input focus and the caret in the composer (the page focuses
// it on load), against the bare view of the chat window's size with a focused text area
// (bench/pages/textarea.html). Once settled, CPU time (ms a minute) and wake-ups (a second) of
// every process of each side over a window, then the same with the focus taken away (report only).
// A third side, "ping", is the bare page asking the daemon for its ping every 4 s as the chat page
// does while ready (bench/pages/textarea-ping.html): what that request costs WebKit is told apart
// from the rest. One side at a time, since only one window can hold the focus, the order rotating.
//
//   node bench/chat-idle.mjs [--runs N] [--quick] [--out FILE]   (vemlo-desktop and bench-bare built)
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { bin, build, root, sleep, need, Launch, sample, idleFigures, quiet, PANEL_READY, BARE_READY, standalone } from "./lib.mjs";
import { ratioRow } from "./stats.mjs";

export const name = "chat-idle";

// The chat window's size as the program builds it (src/window.cpp), at scale 1.
const CHAT_WIDTH = 1100;
const CHAT_HEIGHT = 760;
const PAGES = { bare: join(root, "bench", "pages", "textarea.html"), ping: join(root, "bench", "pages", "textarea-ping.html") };
// An account already made, so the page opens on the home page and its composer, not the first run;
// the bare page's pings are answered as the chat page's are, the model server running.
const SCENARIO = join(build, "bench-runs", "chat-idle-scenario.json");
const SCENARIO_CONTENT = { account: { id: "did:key:z6MkBenchIdle", nickname: "ada" }, server: { running: true } };

const x11 = (display, tool, ...args) =>
  execFileSync(tool, args.map(String), { encoding: "utf8", env: { ...process.env, DISPLAY: display } }).trim();

// Viewable X windows of a WM_CLASS instance (or, with `byName`, a WM_NAME) and their sizes.
function windows(display, pattern, byName = false) {
  let ids = [];
  try {
    ids = x11(display, "xdotool", "search", byName ? "--name" : "--classname", `^${pattern}$`).split("\n").filter(Boolean);
  } catch {} // none yet: xdotool fails when nothing matches
  return ids.flatMap((id) => {
    try {
      const info = x11(display, "xwininfo", "-id", id);
      const n = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
      return /IsViewable/.test(info) ? [{ id, width: n("Width"), height: n("Height") }] : [];
    } catch {
      return []; // gone meanwhile
    }
  });
}

async function until(what, fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const got = fn();
    if (got) return got;
    if (Date.now() > end) throw new Error(`no ${what} in ${ms} ms`);
    await sleep(200);
  }
}

// Gives the window the X input focus (no window manager: the server's own focus) and checks it holds.
async function focus(display, id) {
  x11(display, "xdotool", "windowfocus", "--sync", id);
  await until(`X input focus on window ${id}`, () => x11(display, "xdotool", "getwindowfocus") === id, 5000);
}

// Takes the focus away from every window of ours: the root window gets it.
function unfocus(display) {
  const root = x11(display, "xwininfo", "-root").match(/Window id: (0x[0-9a-f]+)/i)[1];
  x11(display, "xdotool", "windowfocus", Number(root));
}

const requests = (launch) => {
  try {
    return readFileSync(join(launch.dir, "requests.log"), "utf8");
  } catch {
    return "";
  }
};

// Launches one side and brings it to the measured state: its window focused, the caret in its text
// field. Answers the launch, its window and how it was checked.
async function start(side, display) {
  if (side !== "program") {
    const launch = new Launch(`chat-idle-${side}`, [bin.bare, "--page", PAGES[side], "--size", `${CHAT_WIDTH}x${CHAT_HEIGHT}`], {
      display,
      // The bare page's own origin is the one the fake answers cross-origin requests for.
      env: { FAKE_VEMLO_ORIGIN: "bench://localhost", FAKE_VEMLO_SCENARIO: SCENARIO },
    });
    try {
      await launch.wait(BARE_READY, 60000);
      const window = await until("bare window", () => windows(display, "bare", true)[0], 10000);
      await focus(display, window.id);
      // The page says "ready" only once the document has the focus and the caret is in its text area.
      await launch.wait(/^bare ready$/, 10000);
      return { launch, window, checked: "X focus; document focused, text area active" };
    } catch (error) {
      await launch.stop();
      throw error;
    }
  }
  const launch = new Launch("chat-idle", [bin.program], { display, env: { G_MESSAGES_DEBUG: "vemlo-shell", FAKE_VEMLO_SCENARIO: SCENARIO } });
  try {
    await launch.wait(PANEL_READY, 60000);
    const window = await until("chat window", () => windows(display, "vemlo-desktop").find((w) => w.width >= CHAT_WIDTH && w.height >= CHAT_HEIGHT), 30000);
    // The chats list is loaded once the page is ready: the home page and its composer are up, and
    // the composer has taken the page's focus.
    await until("the chat page ready (its chats list asked for)", () => requests(launch).includes('"path":"/v1/kestrun/session/list"'), 30000);
    await focus(display, window.id);
    return { launch, window, checked: "X focus; page ready, composer focused on load" };
  } catch (error) {
    await launch.stop();
    throw error;
  }
}

async function measure(launch, seconds) {
  const first = sample(launch.processes());
  await sleep(seconds * 1000);
  return idleFigures(first, sample(launch.processes()));
}

// One side: focused, then unfocused. The program settles past the panel's 5 s warm-up.
async function side(name, display, { windowS, unfocusedS, settleMs }) {
  const { launch, window, checked } = await start(name, display);
  try {
    const settled = await quiet(launch, { atLeastMs: settleMs, limitMs: settleMs + 15000 });
    const focused = await measure(launch, windowS);
    // Nothing took the focus during the window.
    const held = x11(display, "xdotool", "getwindowfocus") === window.id;
    if (!held) throw new Error(`${name}: the window lost the X input focus during the measurement`);
    unfocus(display);
    await sleep(2000);
    const unfocused = await measure(launch, unfocusedS);
    // The pinging page's requests reached the daemon (and so cost what they cost).
    const pings = requests(launch).split("\n").filter((l) => l.includes('"path":"/v1/kestrun/server/ping"') && l.includes('"status":200')).length;
    if (name === "ping" && pings < (windowS + unfocusedS) / 8) throw new Error(`ping: only ${pings} pings answered`);
    return { size: `${window.width}x${window.height}`, checked, settled, pings, focused, unfocused };
  } finally {
    await launch.stop();
  }
}

export async function run({ display, runs = 5, quick = false, say = () => {} }) {
  need("program", "bare");
  writeFileSync(SCENARIO, JSON.stringify(SCENARIO_CONTENT) + "\n");
  const timing = quick ? { windowS: 15, unfocusedS: 10, settleMs: 6000 } : { windowS: 30, unfocusedS: 15, settleMs: 8000 };
  const result = { ...timing, load: [loadavg()], runs: [] };
  for (let i = 0; i < runs; i++) {
    const sides = ["program", "bare", "ping"];
    const order = [...sides.slice(i % 3), ...sides.slice(0, i % 3)];
    try {
      const out = {};
      for (const s of order) {
        out[s] = await side(s, display, timing);
        await sleep(500);
      }
      result.runs.push(out);
      const f = (s) => `${out[s].focused.cpuMsPerMinute.toFixed(0)} ms/min, ${out[s].focused.wakeupsPerSecond.toFixed(1)}/s`;
      say(`chat-idle ${i + 1}/${runs}: program ${f("program")}; bare ${f("bare")}; bare with the ping ${f("ping")}`);
    } catch (error) {
      (result.failures ??= []).push(String(error.message ?? error));
      say(`chat-idle ${i + 1}/${runs} failed: ${String(error.message ?? error).split("\n")[0]}`);
    }
  }
  result.load.push(loadavg());
  return result;
}

const row = ratioRow;

export function rows(result) {
  const pick = (side, state, key) => result.runs.map((r) => r[side]?.[state]?.[key]).filter(Number.isFinite);
  const both = (state, key, bare = "bare") => [pick("program", state, key), pick(bare, state, key)];
  return [
    row("chat idle, focused, caret in the composer: CPU (ms a minute)", ...both("focused", "cpuMsPerMinute"), 1.5, 0),
    row("chat idle, focused, caret in the composer: wake-ups a second", ...both("focused", "wakeupsPerSecond"), 1.5, 1),
    row("chat idle, unfocused: CPU (ms a minute)", ...both("unfocused", "cpuMsPerMinute"), null, 0),
    row("chat idle, unfocused: wake-ups a second", ...both("unfocused", "wakeupsPerSecond"), null, 1),
    // The bare page here pings the daemon every 4 s as the chat page does.
    row("chat idle, focused, bare pinging every 4 s: CPU (ms a minute)", ...both("focused", "cpuMsPerMinute", "ping"), null, 0),
    row("chat idle, focused, bare pinging every 4 s: wake-ups a second", ...both("focused", "wakeupsPerSecond", "ping"), null, 1),
  ];
}

// --- standalone ----------------------------------------------------------------------------------

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) await standalone({ run, rows });
