// Sharing a chat inside the real program's chat window: the link comes back after a wait longer
// than a key press counts as the user's, and still reaches the system clipboard. Pasting it into
// the composer and sending it shows what the clipboard held, in the fake daemon's request log.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, clickAt, screenshot, xdotool } from "./desktop.mjs";

const SCENARIO = {
  account: { id: "did:key:z6MkShareProcess", nickname: "ada" },
  atproto: { handle: "ada.example.com", did: "did:plc:ada" },
  server: { running: true },
  sessions: [{ id: "one", name: "Trip notes", created_at: 1718000000000, chats: [] }],
  // Longer than any grace a browser gives a key press for reaching the clipboard.
  share: { delayMs: 2500 },
  agent: { tokenMs: 5 },
};

const asked = (app, line) => app.requests().filter((r) => `${r.method} ${r.path}` === line);

test("a shared chat's link reaches the clipboard after the network wait", { timeout: 90000 }, async () => {
  const dir = workdir("share");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario });
  try {
    const win = await until(chatWindow, { what: "the chat window" });
    await until(() => asked(app, "GET /v1/kestrun/atproto/status").length >= 1 && asked(app, "GET /v1/kestrun/model/status").length >= 1, {
      timeout: 30000,
      what: "the chat page ready",
    });
    await sleep(1500);
    // The first chat of the list, then from the message box back to the Share button, and its first item.
    xdotool("key", "ctrl+shift+Down");
    await until(() => asked(app, "GET /v1/kestrun/session/one/chats").length >= 1, { what: "the chat opened" });
    await sleep(1000);
    xdotool("key", "shift+Tab");
    xdotool("key", "Return");
    await sleep(300);
    xdotool("key", "Tab");
    xdotool("key", "Return");
    await until(() => asked(app, "POST /v1/kestrun/atproto/share-session/one").some((r) => r.status === 200), {
      timeout: 15000,
      what: "the share answered",
    });
    await sleep(800);
    screenshot(join(artifacts, "process-share.png"), win);

    // The message box sits at the window's foot; paste there and send what the clipboard held.
    await clickAt(win.x + Math.round(win.width * 0.6), win.y + win.height - Math.round(95 * 1.15));
    await sleep(300);
    xdotool("key", "ctrl+v");
    await sleep(300);
    xdotool("key", "Return");
    const sent = await until(() => asked(app, "POST /v1/kestrun/agent/prompt")[0], { timeout: 15000, what: "the pasted link sent" });
    const message = JSON.parse(sent.body).message;
    assert.match(message, /^https:\/\/share\.example\.com\/private\/one#key=/);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
