// Hostile neighbours of the real program: while its single-instance socket is flooded by peers of
// our own user (idle ones, noise, bodies far over 64 KiB), a second launch still hands over and the
// main thread still shows the chat window the hand-over asks for. The flood runs in a process of
// its own, so the test's own waits never pause it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, launchBeside, sleep, until, workdir } from "./harness.mjs";
import { chatWindow } from "./desktop.mjs";

// Under the listener's 64 slots: past them a launch can time out in the backlog (see
// platform/core/single_instance_reliability_test.cpp, the idle peers).
const IDLE = 48;

const FLOOD = `
const net = require("node:net");
const [path, idle] = process.argv.slice(1);
let connections = 0;
const noise = Buffer.alloc(4096, 7);
const oversized = Buffer.alloc(1 << 20, 9);
function keepIdle() {
  const s = net.connect(path);
  connections++;
  s.on("error", () => {});
  s.on("close", () => setTimeout(keepIdle, 5));
}
for (let i = 0; i < Number(idle); i++) keepIdle();
function hammer(body) {
  const s = net.connect(path, () => s.end(body));
  connections++;
  s.on("error", () => {});
  s.on("close", () => setTimeout(() => hammer(body), 1));
}
for (let i = 0; i < 4; i++) hammer(noise);
for (let i = 0; i < 2; i++) hammer(oversized);
setInterval(() => process.stdout.write(connections + "\\n"), 500);
`;

test("a flooded single-instance socket neither stops a hand-over nor stalls the main thread", { timeout: 90000 }, async () => {
  const dir = workdir("hostile");
  const app = launch(dir, ["--background"]);
  let flood;
  try {
    await until(() => app.output.includes("panel page calls daemon_health"), { what: "the first instance" });
    const socket = join(dir, "com_quenlark_vemlo_desktop_si.sock");
    assert.ok(existsSync(socket), "the socket is in the runtime folder");

    flood = spawn(process.execPath, ["-e", FLOOD, socket, String(IDLE)], { stdio: ["ignore", "pipe", "inherit"] });
    let connections = 0;
    flood.stdout.on("data", (d) => (connections = Number(String(d).trim().split("\n").at(-1))));
    await sleep(2000);  // at full strength first
    assert.ok(connections > IDLE, `the flood made ${connections} connections`);

    // The hand-over, then the main thread's work it asks for: the chat window, built and shown.
    const started = Date.now();
    const second = launchBeside(app);
    const handedOver = Date.now() - started;
    assert.equal(second.status, 0, second.stderr);
    assert.doesNotMatch(second.stderr, /unguarded/);
    await until(chatWindow, { timeout: 15000, every: 50, what: "the chat window under the flood" });
    const shown = Date.now() - started;
    // Once more, with the window there: brought forward, and the hand-over as quick.
    const again = Date.now();
    assert.equal(launchBeside(app, ["--background"]).status, 0);
    const handedOverAgain = Date.now() - again;
    assert.ok(app.alive(), "the program ended under the flood");
    console.log(
      `[hostile] ${connections} flood connections; hand-over ${handedOver} ms, chat window shown ${shown} ms ` +
        `after the second launch began; second hand-over ${handedOverAgain} ms`,
    );
    assert.ok(shown < 10000, `the chat window took ${shown} ms`);
  } finally {
    if (flood && flood.exitCode === null && flood.pid > 0) flood.kill("SIGKILL");
    await app.stop();
    cleanup(dir);
  }
});
