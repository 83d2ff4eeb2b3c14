// A conversation in the chat page, in Debian's Chromium against tools/fake-vemlo: a prompt from the
// home page starts a chat, the reply streams in, both sides are saved in order, Escape stops a
// reply unless something nearer took it, and a chat the daemon no longer has sends the user home.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";
import { defaultAnswer } from "../../tools/fake-vemlo/agent.mjs";

const BOUND = { timeout: 60_000 };
const PROMPT = "How do tides work?";

const app = useChatPage();

const scenario = (agent = {}, more = {}) => ({
  account: { id: "did:key:z6MkTalk", nickname: "ada" },
  server: { running: true },
  sessions: [],
  agent: { tokenMs: 5, ...agent },
  ...more,
});

const message = (page) => page.getByRole("textbox", { name: "Message" });
const replyState = (page) => page.locator(".reply").last().getAttribute("aria-busy");
const ended = (page) =>
  page.waitForFunction(() => document.querySelector(".reply:last-child")?.getAttribute("aria-busy") === "false", null, {
    timeout: 30_000,
  });

test("a prompt from the home page starts a chat whose reply streams in and is saved after the message", BOUND, async () => {
  await app.control("PUT", scenario({ tokenMs: 40 }));
  const { page, problems } = await app.open();
  await page.getByRole("heading", { name: "Hello there" }).waitFor({ timeout: 20_000 });
  await message(page).fill(PROMPT);
  await page.keyboard.press("Enter");

  await page.waitForURL((url) => url.pathname.startsWith("/chat/"));
  const id = decodeURIComponent(new URL(page.url()).pathname.slice("/chat/".length));
  await page.locator(".ask").getByText(PROMPT).waitFor();
  // Mid-stream: some of the answer is there, the Stop button replaces Send.
  await page.waitForFunction(() => (document.querySelector(".reply .md")?.textContent ?? "").length > 40);
  assert.equal(await replyState(page), "true");
  await page.getByRole("button", { name: "Stop" }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, "chat-streaming.png") });

  await ended(page);
  // The formulas are typeset once the math chunk has come: read the reply after that, both times.
  const typeset = () => page.locator(".reply .md .katex-display").waitFor();
  await typeset();
  const shown = await page.locator(".reply .md").innerText();
  assert.match(shown, /You said: "How do tides work\?"/);
  await page.getByRole("button", { name: "Send" }).waitFor();

  // Both sides saved, the reply naming the message as its parent; the sidebar lists the chat by its title.
  await page.waitForFunction(async ([base, id]) => {
    const state = await (await fetch(`${base}/__fake/state`)).json();
    return state.sessions.find((s) => s.id === id)?.chats?.length === 2;
  }, [app.fake.base, id]);
  const state = await app.fake.state();
  const saved = state.sessions.find((s) => s.id === id).chats;
  // The reply is saved as the Markdown it came as, not as the text shown.
  assert.deepEqual(saved.map((c) => [c.role, c.content]), [["user", PROMPT], ["assistant", defaultAnswer(PROMPT)]]);
  assert.equal(saved[0].parent_chat_id, null);
  assert.equal(saved[1].parent_chat_id, saved[0].id);
  await page.getByRole("navigation", { name: "Vemlo" }).getByRole("link", { name: PROMPT }).waitFor();
  assert.equal(await page.title(), `${PROMPT} · Vemlo`);

  // Opened afresh, the chat shows its saved history.
  await page.reload();
  await page.locator(".ask").getByText(PROMPT).waitFor({ timeout: 20_000 });
  await typeset();
  assert.equal(await page.locator(".reply .md").innerText(), shown);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("Escape stops a streaming reply, not while the search field takes it; the partial text is kept", BOUND, async () => {
  await app.control("PUT", scenario({ tokenMs: 60, repeat: 5 }));
  const { page, problems } = await app.open();
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("Tell me a long story");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => (document.querySelector(".reply .md")?.textContent ?? "").length > 20);

  // The search field takes the first Escape: the reply goes on.
  await page.keyboard.press("Control+k");
  const search = page.getByPlaceholder("Search chats");
  await search.waitFor();
  await search.press("Escape");
  await search.waitFor({ state: "detached" });
  assert.equal(await replyState(page), "true");

  await page.keyboard.press("Escape");
  await ended(page);
  await page.getByText("Stopped", { exact: true }).waitFor();
  const partial = await page.locator(".reply .md").innerText();
  assert.ok(partial.length > 20);
  const id = decodeURIComponent(new URL(page.url()).pathname.slice("/chat/".length));
  await page.waitForFunction(async ([base, id]) => {
    const state = await (await fetch(`${base}/__fake/state`)).json();
    return state.sessions.find((s) => s.id === id)?.chats?.length === 2;
  }, [app.fake.base, id]);
  const saved = (await app.fake.state()).sessions.find((s) => s.id === id).chats;
  // The reply is drawn as Markdown, which does not show a trailing blank.
  assert.equal(saved[1].content.trimEnd(), partial.trimEnd(), "the stopped reply's text is saved");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("a reply that fails says why and offers Retry; a lost daemon says so", BOUND, async () => {
  await app.control("PUT", scenario({ end: "error", errorText: "The model ran out of memory" }));
  const { page, problems } = await app.open();
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("Break, please");
  await page.keyboard.press("Enter");
  await page.locator(".reply .error").getByText("The model ran out of memory").waitFor();
  await app.fake.scenario("PATCH", { agent: { end: "drop" } });
  await page.locator(".reply .error").getByRole("button", { name: "Retry" }).click();
  await page.locator(".reply").nth(1).locator(".error").getByText("Lost connection to Vemlo").waitFor();
  assert.equal(await page.locator(".ask").count(), 2, "a retry sends the message again below");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("the composer refuses while the model server is off and keeps the text; drafts outlive a reload", BOUND, async () => {
  await app.control("PUT", scenario({}, { server: { running: true } }));
  const { page } = await app.open();
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("kept for later");
  await page.reload();
  await message(page).waitFor({ timeout: 20_000 });
  assert.equal(await message(page).inputValue(), "kept for later");

  await app.fake.scenario("PATCH", { server: { running: false }, paths: { "POST /v1/kestrun/server/start": { status: 500, body: { reason: "no" } } } });
  // The next ping (every 4 s) sees the server off.
  await page.getByRole("button", { name: "Model server off · Start" }).waitFor({ timeout: 15_000 });
  await message(page).press("Enter");
  await page.getByRole("status").filter({ hasText: "The model server is off. Start it first" }).waitFor();
  assert.equal(await message(page).inputValue(), "kept for later");
  assert.match((await page.getByRole("button", { name: "Send" }).getAttribute("class")) ?? "", /refused/);
  await page.close();
});

test("a chat the daemon no longer has sends the user home with a notice", BOUND, async () => {
  await app.control("PUT", scenario());
  const { page } = await app.open("/chat/gone%2Fchat");
  await page.getByText("That chat doesn't exist anymore", { exact: true }).waitFor({ timeout: 20_000 });
  await page.waitForURL((url) => url.pathname === "/");
  const asked = (await (await fetch(`${app.fake.base}/__fake/log`)).json()).map((entry) => entry.path);
  assert.ok(asked.includes("/v1/kestrun/session/gone%2Fchat/chats"), asked.join("\n"));
  await page.close();
});

test("a first run makes the account from a nickname and opens the working shell", BOUND, async () => {
  await app.control("PUT", scenario({}, { account: null }));
  const { page, problems } = await app.open();
  await page.getByRole("heading", { name: "Welcome to Vemlo" }).waitFor({ timeout: 20_000 });
  const create = page.getByRole("button", { name: "Create Vemlo Account" });
  assert.equal(await create.isDisabled(), true, "no nickname yet");
  await page.getByPlaceholder("Nickname").fill("  ada  ");
  await page.keyboard.press("Enter");
  // The rest of the first run: no Atmosphere account, the engine ready, the model on disk.
  await page.getByRole("button", { name: "Skip for now" }).click();
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByRole("button", { name: "Start", exact: true }).click();
  await page.getByRole("heading", { name: "Hello there" }).waitFor({ timeout: 20_000 });
  assert.deepEqual((await (await fetch(`${app.fake.base}/__fake/scenario`)).json()).account, { id: "did:key:z6MkFakeVemlo", nickname: "ada" });
  assert.deepEqual(problems.errors, []);
  await page.close();
});
