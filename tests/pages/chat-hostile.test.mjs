// The chat page against a daemon that sends broken lists and answers, in Debian's Chromium with
// tools/fake-vemlo: the good entries show, the page never blanks, and nothing the user typed or
// received is lost.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 60_000 };
const K = "/v1/kestrun";
const NO_CHAT_ID = "Couldn't start the chat: Vemlo sent no chat id";

const app = useChatPage();
const { control } = app;

const now = Date.now();
const chat = (id, name, more = {}) => ({ id, name, created_at: now, ...more });
const scenario = (more = {}) => ({
  account: { id: "did:key:z6MkHostile", nickname: "ada" },
  server: { running: true },
  sessions: [],
  agent: { tokenMs: 2 },
  ...more,
});

// Each new page starts with empty local storage (drafts and settings of earlier tests gone).
function freshStorage() {
  if (!sessionStorage.getItem("fresh")) {
    localStorage.clear();
    sessionStorage.setItem("fresh", "1");
  }
}

const openChat = (path = "/") => app.open(path, { before: [[freshStorage]] });

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.errors, []);
}

const sidebar = (page) => page.getByRole("navigation", { name: "Vemlo" });
const message = (page) => page.getByRole("textbox", { name: "Message" });
const toast = (page, text) => page.getByRole("status").locator("li").filter({ hasText: text });
/** The entries of chat `id` saved after its first `from`, once there are `count` of them. */
async function savedAfter(id, from, count) {
  let chats = [];
  for (let tries = 0; tries < 100; tries++) {
    chats = (await app.fake.state()).sessions.find((s) => s?.id === id).chats.slice(from);
    if (chats.length >= count) break;
    await new Promise((done) => setTimeout(done, 100));
  }
  assert.equal(chats.length, count, JSON.stringify(chats));
  return chats;
}

const log = async () => (await (await fetch(`${app.fake.base}/__fake/log`)).json()).map((e) => `${e.method} ${e.path}`);

describe("a chats list the daemon got wrong", () => {
  // Each row: the scenario's sessions (or an override of the list's answer), and the names the
  // sidebar shows, in order.
  const rows = [
    ["null entries among good ones", { sessions: [null, chat("a", "Alpha plans"), null, chat("b", "Beta notes")] }, ["Alpha plans", "Beta notes"]],
    ["entries that are not records", { sessions: ["a", 7, true, [chat("x", "In a list")], chat("a", "Alpha plans")] }, ["Alpha plans"]],
    [
      "ids missing, empty or not text",
      { sessions: [{ name: "No id", created_at: now }, chat("", "Empty id"), chat(7, "Number id"), chat(null, "Null id"), chat("b", "Beta notes")] },
      ["Beta notes"],
    ],
    ["a repeated id: the first wins", { sessions: [chat("a", "Alpha plans"), chat("a", "Alpha again"), chat("b", "Beta notes"), chat("a", "Alpha thrice")] }, ["Alpha plans", "Beta notes"]],
    ["names and times of the wrong type", { sessions: [chat("a", { bad: 1 }, { created_at: "soon" }), chat("b", "Beta notes", { created_at: null })] }, ["Chat", "Beta notes"]],
    ["an answer that is not a list", { paths: { [`GET ${K}/session/list`]: { status: 200, body: { data: { a: chat("a", "Alpha plans") } } } } }, []],
    [
      "account and identity records of the wrong shape",
      {
        sessions: [chat("a", "Alpha plans")],
        paths: { [`GET ${K}/account/status`]: { status: 200, body: { data: [null] } }, [`GET ${K}/atproto/status`]: { status: 200, body: { data: "nobody" } } },
      },
      ["Alpha plans"],
    ],
  ];

  for (const [name, more, names] of rows) {
    test(`${name}: the good entries show and the page stays whole`, BOUND, async () => {
      await control("PUT", scenario(more));
      const { page, problems } = await openChat();
      await page.getByRole("heading", { name: "Hello there" }).waitFor({ timeout: 20_000 });
      const nav = sidebar(page);
      if (names.length === 0) await nav.getByText("No chats yet", { exact: true }).waitFor();
      else await nav.locator(".sidebar__chat").first().waitFor();
      assert.deepEqual(await nav.locator(".sidebar__name").allTextContents(), names);
      const hrefs = await nav.locator(".sidebar__chat").evaluateAll((links) => links.map((link) => link.getAttribute("href")));
      assert.equal(new Set(hrefs).size, hrefs.length, "each chat once");
      if (name.startsWith("null entries")) {
        await page.evaluate(() => document.fonts.ready);
        await page.screenshot({ path: join(ARTIFACTS, "chat-hostile-sessions.png") });
      }
      // Still whole: typing works, and Control+Shift+ArrowDown steps to the first good chat.
      await message(page).fill("still here");
      assert.equal(await message(page).inputValue(), "still here");
      if (names.length > 0) {
        await page.keyboard.press("Control+Shift+ArrowDown");
        await page.waitForURL((url) => url.pathname === hrefs[0]);
      }
      await assertClean(page, problems);
      await page.close();
    });
  }
});

describe("a history the daemon got wrong", () => {
  const broken = [
    { id: "e1", role: "user", content: "Where do tides come from?" },
    null,
    7,
    { id: "e2", role: "assistant", content: null },
    { id: "e1", role: "user", content: "a repeat of e1" },
    { role: 3, content: "no role" },
    { id: "e3", role: "assistant", content: "The moon, mostly." },
    null,
  ];

  test("the chat opens with what it can show, and a new message names the last saved entry", BOUND, async () => {
    await control("PUT", scenario({ sessions: [chat("h", "Tides", { chats: broken })] }));
    const { page, problems } = await openChat("/chat/h");
    await page.locator(".ask").first().waitFor({ timeout: 20_000 });
    assert.deepEqual(await page.locator(".ask .user").allTextContents(), ["Where do tides come from?"]);
    assert.deepEqual(await page.locator(".reply .md").allTextContents(), ["The moon, mostly."]);
    assert.equal(await page.getByText("That chat doesn't exist anymore").count(), 0);
    assert.equal(new URL(page.url()).pathname, "/chat/h");

    await message(page).fill("And the sun?");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".reply:last-child")?.getAttribute("aria-busy") === "false", null, { timeout: 30_000 });
    const after = await savedAfter("h", broken.length, 2);
    assert.equal(after[0].content, "And the sun?");
    assert.equal(after[0].parent_chat_id, "e3");
    assert.equal(after[1].parent_chat_id, after[0].id);
    await assertClean(page, problems);
    await page.close();
  });
});

describe("nothing typed is lost", () => {
  const rows = [
    ["a new chat without an id", { status: 200, body: { data: {} } }, NO_CHAT_ID],
    ["a new chat with a null id", { status: 200, body: { data: { id: null } } }, NO_CHAT_ID],
    ["no data at all", { status: 200, body: { data: null } }, NO_CHAT_ID],
    ["a refused new chat", { status: 500, body: { reason: "database locked" } }, "database locked"],
  ];
  for (const [name, answer, said] of rows) {
    test(`${name}: a notice says why and the text is back in the box, draft and all`, BOUND, async () => {
      await control("PUT", scenario({ paths: { [`POST ${K}/session/new`]: answer } }));
      await fetch(`${app.fake.base}/__fake/log`, { method: "DELETE" });
      const { page, problems } = await openChat();
      await message(page).waitFor({ timeout: 20_000 });
      await message(page).fill("Plan a trip to Lisbon");
      await page.keyboard.press("Enter");
      await toast(page, said).waitFor();
      assert.equal(new URL(page.url()).pathname, "/");
      assert.equal(await message(page).inputValue(), "Plan a trip to Lisbon");
      await page.reload();
      await message(page).waitFor({ timeout: 20_000 });
      assert.equal(await message(page).inputValue(), "Plan a trip to Lisbon", "the draft was written again");
      assert.ok(!(await log()).includes(`POST ${K}/agent/prompt`));
      await assertClean(page, problems);
      await page.close();
    });
  }

  test("a new chat that cannot be bound shows the chat with the text waiting in its box", BOUND, async () => {
    await control("PUT", scenario({ paths: { [`POST ${K}/session/resume`]: { status: 409, body: { reason: "the agent is busy" } } } }));
    const { page, problems } = await openChat();
    await message(page).waitFor({ timeout: 20_000 });
    await message(page).fill("Plan a trip to Lisbon");
    await page.keyboard.press("Enter");
    await page.waitForURL((url) => url.pathname.startsWith("/chat/"));
    await toast(page, "the agent is busy").waitFor();
    await page.waitForFunction(() => document.querySelector("textarea")?.value === "Plan a trip to Lisbon");
    assert.equal(await page.locator(".ask, .reply").count(), 0);

    // Once the daemon binds, the same text goes out from the chat's own box.
    await control("PATCH", { paths: { [`POST ${K}/session/resume`]: null } });
    await message(page).press("Enter");
    await page.locator(".ask").getByText("Plan a trip to Lisbon").waitFor();
    await page.waitForFunction(() => document.querySelector(".reply:last-child")?.getAttribute("aria-busy") === "false", null, { timeout: 30_000 });
    assert.equal(await message(page).inputValue(), "");
    await assertClean(page, problems);
    await page.close();
  });

  test("an error in the middle of a reply: the error shows and the rest of the reply still arrives and is saved", BOUND, async () => {
    const update = (assistantMessageEvent) => ({ event: "message", data: { type: "message_update", assistantMessageEvent } });
    const events = [
      { event: "message", data: { type: "message_start", message: { role: "assistant", content: [] } } },
      update({ type: "text_start", contentIndex: 0 }),
      update({ type: "text_delta", contentIndex: 0, delta: "Half of it" }),
      { raw: "event: error\ndata: The tool timed out\n\n" },
      { raw: "data: {not json\n\n" },
      update({ type: "text_delta", contentIndex: 0, delta: ", and the rest." }),
      { event: "message", data: { type: "message_end", message: { role: "assistant", content: [{ type: "text", text: "Half of it, and the rest." }], stopReason: "stop" } } },
    ];
    await control("PUT", scenario({ sessions: [chat("r", "Reply")], agent: { tokenMs: 5, events } }));
    const { page, problems } = await openChat("/chat/r");
    await message(page).waitFor({ timeout: 20_000 });
    await message(page).fill("Go on");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector(".reply:last-child")?.getAttribute("aria-busy") === "false", null, { timeout: 30_000 });
    assert.equal(await page.locator(".reply .md").innerText(), "Half of it, and the rest.");
    // The last failure read is the one shown.
    await page.locator(".reply .error").getByRole("button", { name: "Retry" }).waitFor();
    assert.match(await page.locator(".reply .error").innerText(), /JSON/);
    const saved = await savedAfter("r", 0, 2);
    assert.deepEqual(saved.map((c) => c.content), ["Go on", "Half of it, and the rest."]);
    await assertClean(page, problems);
    await page.close();
  });
});
