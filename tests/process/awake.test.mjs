// Stay Awake in the real program: the panel's "Keep awake" menu, clicked with xdotool, starts,
// pauses, resumes and ends the keep-awake child, and the child never outlives the program.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { build, cleanup, launch, root, sleep, until, workdir } from "./harness.mjs";
import { clickAt, onScreen, panel, screenshot, startTray, statusItem } from "./desktop.mjs";

const artifacts = process.env.VEMLO_ARTIFACTS ?? join(root, "artifacts");
mkdirSync(artifacts, { recursive: true });
const KEEP_AWAKE = join(build, "vemlo-keep-awake");

// The footer sits at the panel's bottom edge; the menu's rows lie at fixed distances above it.
const FOOTER = 17;  // the footer's middle, above the panel's bottom edge
const CUP = 100;    // the Keep awake button, left of the panel's right edge
const ROW = 22;
const LAST = 39;    // "Indefinitely", above the footer's middle
const choice = { "15 minutes": 5, "Indefinitely": 0 };
const LEAD = { first: LAST + 6 * ROW + 29, second: LAST + 6 * ROW + 7 };  // Pause/Resume, Turn off

// The keep-awake children watching `pid`, as [pid, args] pairs.
function children(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").slice(0, -1);
    } catch {
      continue;
    }
    if (args[0] === KEEP_AWAKE && args.at(-1) === String(pid)) found.push([Number(entry), args.slice(1)]);
  }
  return found;
}

// Gone, or a zombie waiting for whoever inherited it.
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] === "Z";
  } catch {
    return true;
  }
}

async function start(name) {
  const dir = workdir(name);
  const host = await startTray({ edge: "top" });
  const app = launch(dir, ["--background"]);
  await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
  const item = await statusItem();
  await clickAt(item.x + Math.floor(item.width / 2), item.y + Math.floor(item.height / 2));
  await until(() => onScreen(panel()), { timeout: 5000, every: 20, what: "the panel to open" });
  await sleep(300);
  return {
    app,
    async stop() {
      await app.stop();
      await host.stop();
      cleanup(dir);
    },
  };
}

// Opens the menu (the panel grows to show it) and clicks the row `above` the footer's middle.
async function menu(above) {
  let p = panel();
  await clickAt(p.x + p.width - CUP, p.y + p.height - FOOTER);
  await sleep(500);
  p = panel();
  await clickAt(p.x + 60, p.y + p.height - FOOTER - above);
}
const pick = (label) => menu(LAST + ROW * choice[label]);

test("the Keep awake menu holds the keep-awake child while Stay Awake runs", { timeout: 120000 }, async () => {
  const run = await start("awake");
  const { app } = run;
  const held = () => children(app.pid);
  try {
    assert.deepEqual(held(), [], "nothing held before a start");

    await pick("15 minutes");
    const first = await until(() => held().length === 1 && held()[0], { what: "the child of a 15-minute start" });
    assert.match(first[1].join(" "), /^-i -t (900|899) -w \d+$/);
    await sleep(1200);
    const p = panel();
    screenshot(join(artifacts, "awake-running.png"), { x: p.x - 20, y: 0, width: p.width + 40, height: p.y + p.height + 20 });

    await menu(LEAD.first);  // Pause
    await until(() => held().length === 0, { what: "the pause to end the child" });
    await sleep(2000);
    await menu(LEAD.first);  // Resume
    const resumed = await until(() => held().length === 1 && held()[0], { what: "the resume's child" });
    const left = Number(resumed[1][2]);
    assert.ok(left < 900 && left > 880, `-t for the time left, saw ${left}`);

    // Killed from outside: the next pass (a tick at most 5 s away) ends the session for good.
    assert.ok(resumed[0] > 0);
    process.kill(resumed[0], "SIGKILL");
    await sleep(7000);
    assert.deepEqual(held(), [], "no child started again");

    await pick("Indefinitely");
    const endless = await until(() => held().length === 1 && held()[0], { what: "the endless child" });
    assert.deepEqual(endless[1], ["-i", "-w", String(app.pid)]);
    await menu(LEAD.second);  // Turn off
    await until(() => held().length === 0, { what: "Turn off to end the child" });

    // The quit request ends the child on the way out.
    await pick("Indefinitely");
    await until(() => held().length === 1, { what: "a child before the quit" });
    app.signal("SIGTERM");
    const { code } = await app.exit;
    assert.equal(code, 0);
    assert.deepEqual(held(), [], "the child ended with the program");
  } finally {
    await run.stop();
  }
});

test("a killed program leaves nothing holding the system awake", { timeout: 60000 }, async () => {
  const run = await start("awake-killed");
  const { app } = run;
  try {
    await pick("Indefinitely");
    const child = await until(() => children(app.pid).length === 1 && children(app.pid)[0], { what: "the child" });
    app.signal("SIGKILL");
    await app.exit;
    await until(() => ended(child[0]), { timeout: 5000, what: "the child to see us go" });
  } finally {
    await run.stop();
  }
});
