// The chat window of the real program: open at start unless "--background", its page drawn.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, root, sleep, until, workdir } from "./harness.mjs";
import { geometry, screenshot, windows } from "./desktop.mjs";

const artifacts = process.env.VEMLO_ARTIFACTS ?? join(root, "artifacts");
mkdirSync(artifacts, { recursive: true });

// The chat window: the program's own class, the size it is built at, shown.
const chatWindow = () =>
  windows("vemlo-desktop")
    .map((id) => geometry(id))
    .find((g) => g?.viewable && g.width === 1100 && g.height === 760);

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
