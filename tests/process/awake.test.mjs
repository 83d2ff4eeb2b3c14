// Stay Awake in the real program: the panel's "Keep awake" menu, clicked with xdotool, starts,
// pauses, resumes and ends the keep-awake child, and the child never outlives the program. The
// child holds a fake logind's idle inhibitor on a private bus; where nothing can be held, Stay
// Awake does not turn on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { build, cleanup, launch, root, sleep, until, workdir } from "./harness.mjs";
import { artifacts, clickAt, onScreen, panel, screenshot, startTray, statusItem } from "./desktop.mjs";

const KEEP_AWAKE = join(build, "vemlo-keep-awake");
const FAKE_LOGIN1 = join(build, "tools/keep-awake/vemlo-fake-login1");
const INHIBIT = "inhibit\tidle\tVemlo\tStay Awake\tblock";

// A private system bus on a socket in `dir` (which the program's sandbox keeps), with the fake
// logind on it; `refuse` has it refuse every inhibitor. Anonymous peers are let in: a user who is
// not root runs the program in a user namespace of its own, where its credentials read otherwise.
async function fakeLogind(dir, { refuse = false } = {}) {
  const config = join(dir, "system-bus.conf");
  writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${join(dir, "system-bus")}</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`,
  );
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let login1 = null;
  // Both end with the test, and with a set-up that fails, or this file would never end.
  const stop = () => {
    login1?.kill("SIGKILL");
    daemon.kill("SIGKILL");
  };
  try {
    const address = await new Promise((resolve, reject) => {
      createInterface({ input: daemon.stdout }).once("line", resolve);
      daemon.once("error", reject);
      daemon.once("exit", () => reject(new Error("dbus-daemon ended")));
    });
    login1 = spawn(FAKE_LOGIN1, [address, ...(refuse ? ["--refuse"] : [])], { stdio: ["ignore", "pipe", "ignore"] });
    const lines = [];
    createInterface({ input: login1.stdout }).on("line", (line) => lines.push(line));
    await until(() => lines.includes("ready"), { timeout: 10000, what: "the fake logind" });
    return { address, lines, stop };
  } catch (error) {
    stop();
    throw error;
  }
}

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

async function start(name, logind = {}) {
  const dir = workdir(name);
  const login1 = await fakeLogind(dir, logind);
  let host = null;
  let app = null;
  const stop = async () => {
    await app?.stop();
    await host?.stop();
    login1.stop();
  };
  try {
    host = await startTray({ edge: "top" });
    app = launch(dir, ["--background"], { DBUS_SYSTEM_BUS_ADDRESS: login1.address });
    await until(() => app.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    const item = await statusItem();
    await clickAt(item.x + Math.floor(item.width / 2), item.y + Math.floor(item.height / 2));
    await until(() => onScreen(panel()), { timeout: 5000, every: 20, what: "the panel to open" });
    await sleep(300);
  } catch (error) {
    // A start that fails leaves nothing running, or this file would never end.
    await stop();
    throw error;
  }
  return {
    app,
    login1,
    async stop() {
      await stop();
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
    await until(() => run.login1.lines.includes(INHIBIT), { what: "the child to ask logind for idle" });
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
    const asks = run.login1.lines.filter((line) => line.startsWith("inhibit\t"));
    assert.equal(asks.length, 4, "one ask per child started");
    assert.ok(asks.every((line) => line === INHIBIT), `only idle is ever asked for: ${asks}`);
    await until(() => run.login1.lines.filter((line) => line === "released").length === 4, {
      timeout: 5000,
      what: "every hold released",
    });
  } finally {
    await run.stop();
  }
});

// The child finds nothing to hold and ends with an error: the session ends with it, and no later
// pass (a tick is at most 5 s away) starts another.
test("where nothing can be held Stay Awake does not turn on", { timeout: 60000 }, async () => {
  const run = await start("awake-refused", { refuse: true });
  const { app } = run;
  const asks = () => run.login1.lines.filter((line) => line === INHIBIT).length;
  try {
    await pick("Indefinitely");
    await until(() => asks() === 1, { what: "the child to ask logind" });
    await until(() => children(app.pid).length === 0, { timeout: 5000, what: "the refused child to end" });
    await sleep(7000);
    assert.equal(asks(), 1, "a second child was started for the same start");
    assert.deepEqual(children(app.pid), []);
    assert.ok(app.alive());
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
