// Accounts and devices inside the real program: the sidebar shows the linked device and the
// account badge, the badge opens its popover, a device's page syncs it, and the link dialog's
// invite waits for the other device until it joins (the fake makes it join by itself).
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, launch, sleep, until, workdir } from "./harness.mjs";
import { artifacts, chatWindow, clickAt, screenshot, xdotool } from "./desktop.mjs";

const PHONE = "did:key:z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH";
const TABLET = "did:key:z6MkrJVnaZkeFzdQyMZu1cgjg7k1pZZ6pvBQ7XJPt4swbTQ2";
const SCENARIO = {
  account: { id: "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK", nickname: "ada" },
  atproto: null,
  server: { running: true },
  sessions: [],
  devices: { linked: [{ user_id: PHONE, username: "Phone" }], syncMs: 300, autoJoinMs: 2000 },
};

const asked = (app) => app.requests().filter((r) => r.method !== "OPTIONS");
const count = (app, line) => asked(app).filter((r) => `${r.method} ${r.path}` === line).length;
const bodies = (app, line) => asked(app).filter((r) => `${r.method} ${r.path}` === line).map((r) => JSON.parse(r.body));

test("the devices section, the account popover and a device's sync inside the real program", { timeout: 120000 }, async () => {
  const dir = workdir("devices");
  const scenario = join(dir, "scenario.json");
  writeFileSync(scenario, JSON.stringify(SCENARIO));
  const app = launch(dir, [], { FAKE_VEMLO_SCENARIO: scenario });
  const shot = (win, name) => screenshot(join(artifacts, `process-devices-${name}.png`), win);
  try {
    const win = await until(chatWindow, { timeout: 30000, what: "the chat window" });
    await until(() => count(app, "POST /v1/kestrun/peers/list-linked-devices") >= 1 && count(app, "POST /v1/kestrun/net/status") >= 1, {
      timeout: 30000,
      what: "the devices loaded on entering the working shell",
    });
    await sleep(1500);
    shot(win, "1-shell");

    // The badge at the sidebar's foot opens the popover.
    await clickAt(win.x + 60, win.y + win.height - 35);
    await sleep(800);
    shot(win, "2-popover");
    xdotool("key", "Escape");
    await sleep(400);

    // The device's row opens its page; "Sync chats" syncs it.
    await clickAt(win.x + 65, win.y + win.height - 98);
    await sleep(800);
    shot(win, "3-device");
    await clickAt(win.x + 722, win.y + 367);
    await until(() => count(app, "POST /v1/kestrun/net/sync-with-device") === 1, { what: "the sync" });
    assert.deepEqual(bodies(app, "POST /v1/kestrun/net/sync-with-device"), [{ handle: PHONE }]);
    await sleep(800);
    shot(win, "4-synced");
    // The ID's copy button: WebKitGTK's clipboard, or the copy command behind it ("Copied" or why not).
    await clickAt(win.x + 550, win.y + 271);
    await sleep(800);
    shot(win, "4-copied");
    xdotool("key", "Escape");
    await sleep(400);

    // The plus opens the link page; on "Add another device" an ID becomes a code, and the wait
    // finds the device once it joined.
    await clickAt(win.x + 278, win.y + win.height - 135);
    await sleep(800);
    await clickAt(win.x + 663, win.y + 205);
    await sleep(400);
    await clickAt(win.x + 550, win.y + 290);
    xdotool("type", "--delay", 10, TABLET);
    // The page takes the keys a little after they are sent.
    await sleep(800);
    await clickAt(win.x + 550, win.y + 426);
    xdotool("type", "--delay", 20, "Tablet");
    await sleep(500);
    xdotool("key", "Return");
    await until(() => count(app, "POST /v1/kestrun/authz/create-token") === 1, { what: "the linking code" });
    assert.deepEqual(bodies(app, "POST /v1/kestrun/authz/create-token"), [
      { aud_did: TABLET, capability: { type: "all" }, aud_nickname: "Tablet" },
    ]);
    await sleep(800);
    shot(win, "5-waiting");
    // The invited device joins by itself 2 s after its code was made; a poll finds it, and the
    // wait ends there: no more polls while the dialog stays open on "Linked with Tablet".
    const polls = () => count(app, "POST /v1/kestrun/peers/list-linked-devices");
    const before = polls();
    await until(() => polls() >= before + 1, { timeout: 8000, what: "the wait's poll" });
    await sleep(4000);
    const settled = polls();
    await sleep(7000);
    assert.equal(polls(), settled);
    shot(win, "6-linked");
    await sleep(500);
    assert.ok(app.alive());
  } finally {
    await app.stop();
    cleanup(dir);
  }
});
