// The composer, the model picker and the share menu in Debian's Chromium against tools/fake-vemlo:
// which key sends, drafts per chat across a reload, refusals that keep the text, switching models,
// sharing a chat (the link on the clipboard, or shown when the clipboard refuses, never a link that
// is not https), and a chat that cannot be opened.
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 60_000 };
const ATPROTO = { handle: "ada.example.com", did: "did:plc:ada" };
const ODD_ID = "a/b?c#d e";

const app = useChatPage();

const chat = (id, name) => ({ id, name, created_at: 1718000000000, chats: [] });
const ready = (id, model, label, over = {}) => ({
  id,
  model,
  label,
  default: false,
  current: false,
  download: { state: "done" },
  total: 2_000_000_000,
  on_disk: 2_000_000_000,
  ...over,
});
const MODELS = [
  ready("qwen3-4b", "Qwen/Qwen3-4B-GGUF:Q4_K_M", "Qwen3 4B", { default: true, current: true }),
  { ...ready("qwen3-8b", "Qwen/Qwen3-8B-GGUF:Q4_K_M", "Qwen3 8B"), download: { state: "none" }, on_disk: 0 },
  ready("gemma-3-1b", "ggml-org/gemma-3-1b-it-GGUF:Q8_0", "Gemma 3 1B"),
];

const scenario = (more = {}) => ({
  account: { id: "did:key:z6MkComposer", nickname: "ada" },
  server: { running: true },
  sessions: [chat("one", "First chat"), chat("two", "Second chat"), chat(ODD_ID, "Odd id")],
  models: { list: MODELS, loadMs: 0 },
  agent: { tokenMs: 5 },
  ...more,
});

/** A fresh page whose local storage starts empty but for `settings`, and then lasts through reloads. */
async function openPage(path = "/", { settings, clipboard = "allow" } = {}) {
  const after = [[freshStorage, JSON.stringify(settings ?? {})]];
  if (clipboard === "refuse") after.push([refuseClipboard]);
  const { page, problems } = await app.open(path, { after });
  return { page, problems, fake: app.fake };
}

// Runs in the page before its scripts. The browser's profile is shared by the file's tests, so each
// page empties it once (its tab's session storage remembers that across reloads).
function freshStorage(settings) {
  if (sessionStorage.getItem("test.fresh")) return;
  sessionStorage.setItem("test.fresh", "1");
  localStorage.clear();
  localStorage.setItem("vemlo.settings", settings);
}

// Runs in the page: every way to the clipboard says no, as WebKitGTK may after a network wait.
function refuseClipboard() {
  const no = () => Promise.reject(new DOMException("refused", "NotAllowedError"));
  Object.defineProperty(navigator, "clipboard", { value: { write: no, writeText: no, readText: no } });
  document.execCommand = () => false;
}

const message = (page) => page.getByRole("textbox", { name: "Message" });
const toast = (page, text) => page.locator(".toasts__item").filter({ hasText: text });
const clipboardText = (page) => page.evaluate(() => navigator.clipboard.readText());
const prompted = (page, fake, text) =>
  page.waitForFunction(
    async ([base, text]) => (await (await fetch(`${base}/__fake/state`)).json()).agent.lastPrompt === text,
    [fake.base, text],
  );
const requests = async (fake) => (await (await fetch(`${fake.base}/__fake/log`)).json()).map((e) => `${e.method} ${e.path}`);

async function shown(page, path) {
  await page.goto(app.server.origin + path);
  await message(page).waitFor({ timeout: 20_000 });
}

test("which key sends follows the setting; a sending key adds no line break", BOUND, async () => {
  const fake = await app.up();
  for (const sendOnEnter of [true, false]) {
    await fake.scenario("PUT", scenario());
    const { page, problems } = await openPage("/chat/one", { settings: { sendOnEnter } });
    await message(page).waitFor({ timeout: 20_000 });
    const [breaks, sends] = sendOnEnter ? ["Shift+Enter", "Enter"] : ["Enter", "Shift+Enter"];
    await message(page).pressSequentially("first");
    await message(page).press(breaks);
    await message(page).pressSequentially("second");
    assert.equal(await message(page).inputValue(), "first\nsecond", `${breaks} breaks the line`);
    await message(page).press(sends);
    await prompted(page, fake, "first\nsecond");
    assert.equal(await message(page).inputValue(), "", `${sends} sends`);
    await page.getByRole("button", { name: "Send" }).waitFor();
    assert.deepEqual(problems.errors, []);
    await page.close();
  }
});

test("each chat keeps its own draft across a reload; the home draft is gone once sent", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario());
  const { page, problems } = await openPage("/chat/one");
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("draft for one");
  await page.getByRole("navigation", { name: "Vemlo" }).getByRole("link", { name: "Second chat" }).click();
  await page.waitForURL((url) => url.pathname === "/chat/two");
  await page.getByRole("heading", { name: "Second chat" }).waitFor();
  assert.equal(await message(page).inputValue(), "", "another chat, another box");
  await message(page).fill("draft for two");
  await page.reload();
  await message(page).waitFor({ timeout: 20_000 });
  assert.equal(await message(page).inputValue(), "draft for two");
  await shown(page, "/chat/one");
  assert.equal(await message(page).inputValue(), "draft for one");
  assert.equal(await page.evaluate(() => localStorage.getItem("vemlo.draft.two")), "draft for two");

  await shown(page, "/");
  await message(page).fill("a new chat, please");
  await page.reload();
  await message(page).waitFor({ timeout: 20_000 });
  assert.equal(await message(page).inputValue(), "a new chat, please");
  await message(page).press("Enter");
  await page.waitForURL((url) => url.pathname.startsWith("/chat/"));
  await prompted(page, fake, "a new chat, please");
  assert.equal(await page.evaluate(() => localStorage.getItem("vemlo.draft.new")), null);
  await shown(page, "/");
  assert.equal(await message(page).inputValue(), "");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("a home page whose chat cannot be made keeps the text and its draft", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ paths: { "POST /v1/kestrun/session/new": { status: 500, body: { reason: "no room for chats" } } } }));
  const { page } = await openPage("/");
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("don't lose me");
  await message(page).press("Enter");
  await toast(page, "no room for chats").waitFor();
  assert.equal(new URL(page.url()).pathname, "/");
  assert.equal(await message(page).inputValue(), "don't lose me");
  assert.equal(await page.evaluate(() => localStorage.getItem("vemlo.draft.new")), "don't lose me");
  await page.close();
});

test("a send that cannot bind the chat gives the text back, on a chat page and from the home page", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ paths: { "POST /v1/kestrun/session/resume": { status: 500, body: { reason: "the agent is busy" } } } }));
  const { page, problems } = await openPage("/chat/one");
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("typed in a chat");
  await message(page).press("Enter");
  await toast(page, "the agent is busy").waitFor();
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Message"]')?.value === "typed in a chat");
  assert.equal(await page.evaluate(() => localStorage.getItem("vemlo.draft.one")), "typed in a chat");

  await shown(page, "/");
  await message(page).fill("typed at home");
  await message(page).press("Enter");
  // The chat is made and shown; its reply cannot start, so the text waits in the new chat's box.
  await page.waitForURL((url) => url.pathname.startsWith("/chat/"));
  const id = decodeURIComponent(new URL(page.url()).pathname.slice("/chat/".length));
  await page.waitForFunction(() => document.querySelector('textarea[aria-label="Message"]')?.value === "typed at home");
  assert.equal(await page.evaluate((id) => localStorage.getItem(`vemlo.draft.${id}`), id), "typed at home");
  assert.equal((await fake.state()).agent.prompts, 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("the picker lists the ready models and switching asks the daemon", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario());
  const { page, problems } = await openPage("/");
  const chip = page.locator(".picker > .chip");
  await chip.waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => document.querySelector(".picker > .chip")?.title === "Qwen3 4B is loaded");
  assert.match(await chip.innerText(), /Qwen3 4B\s*Q4_K_M/);

  // Focus inside the composer lights its own border only: the chips and the Send button keep theirs,
  // so a loaded model's chip still stands out.
  const borders = async () => {
    await page.waitForTimeout(600); // past the border's transition
    return page.evaluate(() =>
      Object.fromEntries([".composer", ".picker > .chip", ".send"].map((s) => [s, getComputedStyle(document.querySelector(s)).borderTopColor])),
    );
  };
  await message(page).focus();
  const focused = await borders();
  await page.evaluate(() => document.activeElement.blur());
  const blurred = await borders();
  assert.notEqual(focused[".composer"], blurred[".composer"], "the composer's border shows the focus");
  assert.equal(focused[".send"], blurred[".send"], "the Send button's border does not change with the focus");
  assert.equal(focused[".picker > .chip"], blurred[".picker > .chip"], "the picker chip's border does not change with the focus");
  assert.notEqual(focused[".picker > .chip"], focused[".send"], "a loaded model's chip stands out while the box has the focus");
  await chip.click();
  const list = page.getByRole("listbox", { name: "Models on this computer" });
  await list.waitFor();
  assert.deepEqual(await list.getByRole("option").allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, " ").trim())), [
    "Qwen3 4B Q4_K_M",
    "Gemma 3 1B Q8_0",
  ]);
  assert.equal(await list.getByRole("option", { selected: true }).innerText().then((t) => t.startsWith("Qwen3 4B")), true);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, "chat-home-picker.png") });

  await list.getByRole("option", { name: /Gemma 3 1B/ }).click();
  await list.waitFor({ state: "detached" });
  await page.waitForFunction(() => /Gemma 3 1B/.test(document.querySelector(".picker > .chip")?.textContent ?? ""));
  assert.ok((await requests(fake)).includes("POST /v1/kestrun/model/select"));
  assert.equal((await fake.state()).models.current, "ggml-org/gemma-3-1b-it-GGUF:Q8_0");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("with the server off, Enter keeps the text and says why", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario());
  const { page } = await openPage("/chat/one");
  await message(page).waitFor({ timeout: 20_000 });
  await fake.scenario("PATCH", { server: { running: false, startStatus: 500 } });
  await page.getByRole("button", { name: "Model server off · Start" }).waitFor({ timeout: 15_000 });
  await message(page).fill("still here");
  await message(page).press("Enter");
  await page.locator(".refusal.shown").filter({ hasText: "The model server is off. Start it first" }).waitFor();
  assert.equal(await message(page).inputValue(), "still here");
  assert.equal(await page.getByRole("button", { name: "Send" }).getAttribute("aria-disabled"), "true");
  assert.equal((await fake.state()).agent.prompts, 0);
  await page.close();
});

test("sharing copies the private or public link; a refused clipboard shows it instead", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ atproto: ATPROTO }));
  await app.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.server.origin });
  const { page, problems } = await openPage("/chat/one");
  const share = page.getByRole("button", { name: "Share" });
  await share.waitFor({ timeout: 20_000 });
  await page.waitForFunction(() => !document.querySelector(".share > .chip")?.disabled);

  for (const [item, kind, copied] of [
    ["Private link", "private", "Private link copied"],
    ["Public link", "public", "Public link copied"],
  ]) {
    await share.click();
    const menu = page.getByRole("menu");
    if (kind === "private") {
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(ARTIFACTS, "chat-share-menu.png") });
    }
    await menu.getByRole("menuitem", { name: new RegExp(item) }).click();
    await toast(page, copied).waitFor();
    const link = (await fake.state()).shares.links.at(-1).url;
    assert.match(link, new RegExp(`^https://share\\.example\\.com/${kind}/one`));
    assert.equal(await clipboardText(page), link);
  }
  assert.deepEqual(
    (await fake.state()).shares.links.map((l) => l.isPrivate),
    [true, false],
  );
  assert.deepEqual(problems.errors, []);
  await page.close();

  const refused = await openPage("/chat/one", { clipboard: "refuse" });
  await refused.page.waitForFunction(() => document.querySelector(".share > .chip") && !document.querySelector(".share > .chip").disabled, null, { timeout: 20_000 });
  await refused.page.getByRole("button", { name: "Share" }).click();
  await refused.page.getByRole("menuitem", { name: /Private link/ }).click();
  await toast(refused.page, "Shared at https://share.example.com/private/one#key=").waitFor();
  assert.equal(await toast(refused.page, "copied").count(), 0);
  await refused.page.close();
});

test("a share link that is not https is neither shown nor copied; a failure says why", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ atproto: ATPROTO, share: { data: { url: "javascript:alert(document.domain)" } } }));
  await app.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.server.origin });
  const { page, problems } = await openPage("/chat/one");
  await page.waitForFunction(() => document.querySelector(".share > .chip") && !document.querySelector(".share > .chip").disabled, null, { timeout: 20_000 });
  await page.evaluate(() => navigator.clipboard.writeText("before"));
  await page.getByRole("button", { name: "Share" }).click();
  await page.getByRole("menuitem", { name: /Public link/ }).click();
  await toast(page, "Vemlo sent a share link that isn't an https address").waitFor();
  assert.equal(await clipboardText(page), "before");
  assert.equal(await page.locator(".toasts").getByText("javascript:").count(), 0);

  await fake.scenario("PATCH", { share: { data: null } });
  await fake.scenario("PATCH", { share: { status: 502, reason: "the network is down" } });
  await page.getByRole("button", { name: "Share" }).click();
  await page.getByRole("menuitem", { name: /Private link/ }).click();
  await toast(page, "the network is down").waitFor();
  await page.waitForFunction(() => document.querySelector(".share > .chip")?.textContent?.trim() === "Share");
  assert.equal(await clipboardText(page), "before");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("without an identity the share chip is disabled and says why; an odd id is encoded", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ atproto: null }));
  const { page } = await openPage("/chat/one");
  const chip = page.locator(".share > .chip");
  await chip.waitFor({ timeout: 20_000 });
  assert.equal(await chip.isDisabled(), true);
  assert.equal(await chip.getAttribute("title"), "Sign in to an Atmosphere account in Settings to share");
  await page.close();

  await fake.scenario("PUT", scenario({ atproto: ATPROTO }));
  await app.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.server.origin });
  const odd = await openPage(`/chat/${encodeURIComponent(ODD_ID)}`);
  await odd.page.getByRole("heading", { name: "Odd id" }).waitFor({ timeout: 20_000 });
  await odd.page.waitForFunction(() => !document.querySelector(".share > .chip")?.disabled);
  await odd.page.getByRole("button", { name: "Share" }).click();
  await odd.page.getByRole("menuitem", { name: /Public link/ }).click();
  await toast(odd.page, "Public link copied").waitFor();
  assert.ok((await requests(fake)).includes("POST /v1/kestrun/atproto/share-session/a%2Fb%3Fc%23d%20e"));
  assert.deepEqual((await fake.state()).shares.links.map((l) => l.session), [ODD_ID]);
  await odd.page.close();
});

test("a chat that fails to open for another reason says so and offers Retry; a gone one goes home", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ paths: { "GET /v1/kestrun/session/one/chats": [{ status: 500, body: { reason: "the disk is busy" } }, { delayMs: 0 }] } }));
  const { page, problems } = await openPage("/chat/one");
  const failing = toast(page, "the disk is busy");
  await failing.waitFor({ timeout: 20_000 });
  assert.equal(await toast(page, "That chat doesn't exist anymore").count(), 0);
  assert.equal(new URL(page.url()).pathname, "/chat/one");
  await failing.getByRole("button", { name: "Retry" }).click();
  await page.getByRole("heading", { name: "First chat" }).waitFor();
  await message(page).waitFor();
  assert.equal(new URL(page.url()).pathname, "/chat/one");

  await shown(page, "/chat/one").catch(() => undefined);
  await page.goto(`${app.server.origin}/chat/nowhere`);
  await toast(page, "That chat doesn't exist anymore").waitFor({ timeout: 20_000 });
  await page.waitForURL((url) => url.pathname === "/");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("Escape stops a streaming reply", BOUND, async () => {
  const fake = await app.up();
  await fake.scenario("PUT", scenario({ agent: { tokenMs: 60, repeat: 5 } }));
  const { page } = await openPage("/chat/one");
  await message(page).waitFor({ timeout: 20_000 });
  await message(page).fill("Tell me everything");
  await message(page).press("Enter");
  await page.getByRole("button", { name: "Stop" }).waitFor();
  assert.equal(await page.locator(".picker > .chip").isDisabled(), true, "no switching models mid-reply");
  await page.waitForFunction(() => (document.querySelector('[role="log"]')?.textContent ?? "").length > 200);
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, "chat-composer-streaming.png") });
  await page.keyboard.press("Escape");
  await page.getByText("Stopped", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Send" }).waitFor();
  await page.close();
});
