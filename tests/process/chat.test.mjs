// The chat window of the real program: open at start unless "--background", its page drawn; a
// first run and a prompt typed into it against the fake daemon; closed, it leaves the program
// running, and a second launch brings it back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { build, cleanup, launch, launchBeside, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, geometry, isChat, screenshot, windows, xdotool } from "./desktop.mjs";

test("the chat window opens at start, not with --background", { timeout: 60000 }, async () => {
  const dir = workdir("chat");
  const app = launch(dir);
  try {
    const shown = await until(chatWindow, { what: "the chat window" });
    await sleep(1500);  // the page drawn
    screenshot(join(artifacts, "process-chat-window.png"), { x: shown.x, y: shown.y, width: shown.width, height: shown.height });
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }

  const quiet = workdir("chat-background");
  const background = launch(quiet, ["--background"]);
  try {
    await until(() => background.output.includes("panel page call panel_ready answered"), { what: "the panel's first frame" });
    await sleep(1000);
    assert.equal(chatWindow(), undefined, "no chat window with --background");
  } finally {
    await background.stop();
    cleanup(quiet);
  }
});

// What the page asked of the daemon, as "METHOD path" lines (preflights left out).
const asked = (app) => app.requests().filter((r) => r.method !== "OPTIONS").map((r) => `${r.method} ${r.path}`);
const count = (app, line) => asked(app).filter((l) => l === line).length;

test("a first run and a prompt in the real window; closing it keeps the program, a second launch brings it back", { timeout: 90000 }, async () => {
  const dir = workdir("chat-talk");
  const app = launch(dir);
  try {
    const first = await until(chatWindow, { what: "the chat window" });
    // The fake starts without an account: the page asks for a nickname first. The field has the focus.
    await until(() => count(app, "GET /v1/kestrun/account/status") >= 1 && app.output.includes("chat page call event:listen answered"), {
      timeout: 20000,
      what: "the chat page up",
    });
    await sleep(1000);
    xdotool("type", "--delay", 20, "ada");
    xdotool("key", "Return");
    await until(() => count(app, "POST /v1/kestrun/account/create") === 1, { what: "the account made" });
    // The rest of the first run by keyboard: skip the Atmosphere account, "Continue" with the
    // engine already there, "Start" the model already on disk (each step's heading or field has the focus).
    await sleep(1000);
    xdotool("key", "--delay", 80, "Tab", "Return");
    await until(() => count(app, "GET /v1/kestrun/engine/status") >= 1, { what: "the engine step" });
    await sleep(1500);
    xdotool("key", "--delay", 80, "Tab", "Return");
    await until(() => count(app, "GET /v1/kestrun/model/status") >= 1, { what: "the model step" });
    await sleep(1500);
    xdotool("key", "--delay", 80, "Tab", "Tab", "Return");
    // Then the working shell, with the composer focused on the home page.
    await until(() => count(app, "POST /v1/kestrun/server/start") === 1 || count(app, "GET /v1/kestrun/session/list") >= 2, {
      timeout: 20000,
      what: "the working shell",
    });
    await sleep(1500);
    xdotool("type", "--delay", 20, "What is a tide?");
    xdotool("key", "Return");
    await until(() => count(app, "POST /v1/kestrun/session/chat") === 2, { timeout: 30000, what: "both sides of the exchange saved" });
    const lines = asked(app);
    const order = ["POST /v1/kestrun/session/new", "POST /v1/kestrun/session/resume", "POST /v1/kestrun/agent/prompt"].map((l) => lines.indexOf(l));
    assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), lines.join("\n"));
    const saved = app
      .requests()
      .filter((r) => r.method === "POST" && r.path === "/v1/kestrun/session/chat")
      .map((r) => JSON.parse(r.body));
    assert.deepEqual(saved.map((b) => [b.role, b.text.slice(0, 30)]), [["user", "What is a tide?"], ["assistant", 'You said: "What is a tide?". T']]);
    screenshot(join(artifacts, "process-chat-reply.png"), { x: first.x, y: first.y, width: first.width, height: first.height });

    // The window manager's close: the window goes, the program stays.
    const id = windows("vemlo-desktop").find((w) => isChat(geometry(w)));
    const closed = spawnSync(join(build, "tests", "x-close"), [id], { encoding: "utf8", timeout: 10000 });
    assert.equal(closed.status, 0, closed.stderr);
    await until(() => chatWindow() === undefined, { what: "the chat window closed" });
    await sleep(1000);
    assert.ok(app.alive(), "closing the chat window does not end the program");

    const second = launchBeside(app);
    assert.equal(second.status, 0, second.stderr);
    await until(chatWindow, { what: "the chat window back after a second launch" });
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
