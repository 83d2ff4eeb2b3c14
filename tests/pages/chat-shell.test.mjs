// The chat page's shell in Debian's Chromium against tools/fake-vemlo: start-up screens, the
// working shell with its sidebar, title bar and shortcuts, the offline banner and the narrow
// layout, under the app's content security policy.
import assert from "node:assert/strict";
import { join } from "node:path";
import { before, describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const WIDE = { width: 1100, height: 760 };
const NARROW = { width: 700, height: 760 };
const DAY_MS = 86_400_000;
const BOUND = { timeout: 60_000 };

const app = useChatPage();
const { control } = app;

// Chats spread over the four day groups, counted from local midnight as the page does.
function chatsByDay() {
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const at = midnight.getTime();
  return [
    { id: "c-today", name: "Trip notes for a long weekend in the mountains with friends", created_at: Date.now() },
    { id: "c-yesterday", name: "Sourdough timings", created_at: at - 3_600_000 },
    { id: "c-week", name: "Explain borrow checking", created_at: at - 3 * DAY_MS },
    { id: "c-older", name: "Packing list for Lisbon", created_at: at - 30 * DAY_MS },
  ];
}

const HEALTHY = () => ({
  account: { id: "did:key:z6MkShell", nickname: "ada" },
  server: { running: true },
  sessions: chatsByDay(),
});

// Local storage outlives a page in the test profile: each new page starts with default settings.
function freshStorage() {
  if (!sessionStorage.getItem("fresh")) {
    localStorage.clear();
    sessionStorage.setItem("fresh", "1");
  }
}

const openChat = (size = WIDE, path = "/") => app.open(path, { size, before: [[freshStorage]] });

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

const ops = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.kind === "op" && c.name === n).length, name);
const sidebar = (page) => page.getByRole("navigation", { name: "Vemlo" });
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, name) });
};

describe("start-up", () => {
  test("shows the start-up screen while the model server starts, then the working shell", BOUND, async () => {
    await control("PUT", { ...HEALTHY(), server: { running: false, startDelayMs: 2500 } });
    const { page, problems } = await openChat();
    await page.getByRole("heading", { name: "Starting Vemlo…" }).waitFor();
    await page.getByText("Getting the model server ready. This only happens once after Vemlo starts.", { exact: true }).waitFor();
    assert.equal(await page.getByText("This is taking longer than usual.").count(), 0);
    assert.equal(await page.getByRole("img", { name: "Vemlo" }).count(), 1);
    // Outside "ready" the lead area takes no room: the whole bar is the grip.
    assert.equal(await page.locator(".titlebar__lead").evaluate((e) => e.getBoundingClientRect().width), 0);
    assert.equal(await page.locator(".titlebar").evaluate((e) => e.classList.contains("frame")), false);
    await shot(page, "chat-startup.png");

    // The page's icon: the same mark in the signal yellow.
    const link = await page.locator('link[rel="icon"]').evaluate((l) => [l.href, l.type]);
    assert.deepEqual(link, [`${app.server.origin}/favicon.svg`, "image/svg+xml"]);
    const icon = await fetch(`${app.server.origin}/favicon.svg`);
    assert.match(icon.headers.get("content-type"), /^image\/svg\+xml/);
    assert.match(await icon.text(), /fill="#f7ff61"/);

    await sidebar(page).waitFor({ timeout: 15_000 });
    assert.equal(await page.getByRole("heading", { name: "Starting Vemlo…" }).count(), 0);
    assert.equal(await page.locator(".titlebar").evaluate((e) => e.classList.contains("frame")), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("a failed start shows the reason; Try again boots afresh and waits for the daemon", BOUND, async () => {
    const status = "GET /v1/kestrun/account/status";
    await control("PUT", { ...HEALTHY(), paths: { [status]: { status: 500, body: { reason: "The account store is locked" } } } });
    const { page, problems } = await openChat();
    await page.getByRole("heading", { name: "Vemlo couldn't start" }).waitFor();
    await page.getByText("The account store is locked", { exact: true }).waitFor();

    await control("PATCH", { up: false, paths: { [status]: null } });
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByText("Waiting for Vemlo to come up.", { exact: true }).waitFor();
    assert.equal(await page.getByRole("heading", { name: "Starting Vemlo…" }).count(), 1);

    // A path sent while connecting is taken at once and shown once the page is ready.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("vemlo:open", { detail: "/models" })));
    await page.waitForURL((url) => url.pathname === "/models");
    await control("PATCH", { up: true });
    await sidebar(page).waitFor({ timeout: 15_000 });
    await page.getByRole("heading", { name: "Models" }).waitFor();
    // The daemon was unreachable for the first tries: the console shows the failed fetches only.
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems.errors, []);
    await page.close();
  });
});

describe("working shell", () => {
  before(() => control("PUT", HEALTHY()));

  test("lists the chats grouped by day, asks the window's state, and searches", BOUND, async () => {
    const { page, problems } = await openChat();
    const nav = sidebar(page);
    await nav.getByRole("link", { name: "Sourdough timings" }).waitFor();
    const headings = await nav.locator("h2").allTextContents();
    assert.deepEqual(headings, ["Today", "Yesterday", "Previous 7 days", "Older"]);
    assert.equal(await nav.getByRole("link", { name: "Explain borrow checking" }).getAttribute("href"), "/chat/c-week");
    const long = nav.getByRole("link", { name: /^Trip notes/ });
    assert.equal(await long.getAttribute("title"), chatsByDay()[0].name);
    assert.ok(await long.locator(".sidebar__name").evaluate((e) => e.scrollWidth > e.clientWidth), "a long name is cut");
    for (const name of ["New chat", "Models", "Settings", "Search chats", "Close the sidebar", "Back", "Forward"]) {
      assert.ok((await page.getByRole("link", { name }).or(page.getByRole("button", { name })).count()) >= 1, name);
    }
    assert.equal(await nav.getByText("Alpha").count(), 1);
    assert.equal(await nav.getByRole("button", { name: "Search chats" }).getAttribute("title"), "Search chats  Ctrl+K");
    assert.equal(await page.getByText("No chats yet").count(), 0);
    assert.ok((await ops(page, "window:is_maximized")) >= 1);
    assert.ok((await ops(page, "window:is_fullscreen")) >= 1);
    await shot(page, "chat-sidebar.png");

    // A resize notification asks again.
    const asked = await ops(page, "window:is_maximized");
    await page.evaluate(() => window.__deliver("window://resized", { width: 900, height: 700 }));
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === "window:is_maximized").length > n, asked);

    await page.keyboard.press("Control+k");
    const input = nav.getByPlaceholder("Search chats");
    await input.waitFor();
    assert.equal(await input.evaluate((e) => e === document.activeElement), true, "focused when shown");
    assert.equal(await nav.getByRole("button", { name: "Search chats" }).getAttribute("aria-pressed"), "true");
    await input.fill("SOUR");
    await page.waitForFunction(() => document.querySelectorAll(".sidebar__chat").length === 1);
    assert.deepEqual(await nav.locator("h2").allTextContents(), ["Yesterday"]);
    await input.fill("nothing like this");
    await nav.getByText("No chats match", { exact: true }).waitFor();
    assert.equal(await nav.locator(".sidebar__chat").count(), 0);

    await input.press("Escape");
    await input.waitFor({ state: "detached" });
    assert.equal(await nav.locator(".sidebar__chat").count(), 4);
    await page.keyboard.press("Control+k");
    assert.equal(await nav.getByPlaceholder("Search chats").inputValue(), "", "closing emptied the search");
    await nav.getByRole("button", { name: "Close search" }).click();
    await nav.getByRole("link", { name: "New chat" }).first().waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("Control+B collapses the sidebar to the rail, whose Search opens it again", BOUND, async () => {
    const { page, problems } = await openChat();
    const nav = sidebar(page);
    await nav.getByRole("link", { name: "Sourdough timings" }).waitFor();
    const lead = page.locator(".titlebar__lead");
    assert.equal(await lead.evaluate((e) => e.offsetWidth), 264);

    await page.keyboard.press("Control+b");
    await page.getByRole("button", { name: "Open the sidebar" }).waitFor();
    assert.equal(await nav.evaluate((e) => e.offsetWidth), 49);
    // The rail's width, but never narrower than its three buttons.
    const [width, content] = await lead.evaluate((e) => [e.offsetWidth, e.scrollWidth]);
    assert.ok(width >= 49 && width < 264 && width === content, `${width} ${content}`);
    assert.equal(await nav.locator(".sidebar__chat").count(), 0);
    assert.equal(await nav.getByText("Vemlo", { exact: true }).count(), 0);
    const search = nav.getByRole("button", { name: "Search" });
    assert.equal(await search.isVisible(), true);
    await shot(page, "chat-rail.png");

    // Keyboard use brings the focus rings back; a mouse press hides them again.
    const mode = () => page.evaluate(() => document.documentElement.getAttribute("data-input"));
    assert.equal(await mode(), "pointer");
    await page.keyboard.press("Tab");
    assert.equal(await mode(), null);
    await search.click();
    assert.equal(await mode(), "pointer");
    await nav.getByPlaceholder("Search chats").waitFor();
    assert.equal(await nav.evaluate((e) => e.offsetWidth), 264);
    await assertClean(page, problems);
    await page.close();
  });

  test("vemlo:open navigates in place to a path and ignores anything else; an unknown path is Not found", BOUND, async () => {
    const { page, problems } = await openChat();
    await sidebar(page).getByRole("link", { name: "Sourdough timings" }).waitFor();
    await page.evaluate(() => (window.__sameDocument = true));
    const prevented = await page.evaluate(() =>
      ["models", 7, "/models"].map((detail) => {
        const event = new CustomEvent("vemlo:open", { detail, cancelable: true });
        window.dispatchEvent(event);
        return event.defaultPrevented;
      }));
    assert.deepEqual(prevented, [false, false, true]);
    await page.getByRole("heading", { name: "Models" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/models");
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "no reload");
    assert.equal(await sidebar(page).getByRole("link", { name: "Models" }).getAttribute("aria-current"), "page");

    // Shift+Ctrl+ArrowDown from a page that is no chat opens the first chat; Back returns.
    await page.keyboard.press("Shift+Control+ArrowDown");
    await page.waitForURL(/\/chat\/c-today$/);
    await page.keyboard.press("Shift+Control+ArrowDown");
    await page.waitForURL(/\/chat\/c-yesterday$/);
    assert.equal(await sidebar(page).getByRole("link", { name: "Sourdough timings" }).getAttribute("aria-current"), "page");
    await page.getByRole("button", { name: "Back" }).click();
    await page.waitForURL(/\/chat\/c-today$/);

    // A path outside the route table is Not found inside the shell, in place.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent("vemlo:open", { detail: "/no/such/page" })));
    await page.getByText("Not found", { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "no reload for an unknown path");
    await sidebar(page).waitFor();
    assert.equal(await page.getByText("Something went wrong").count(), 0);
    await page.evaluate(() => (window.__sameDocument = true));
    await page.getByRole("link", { name: "Go home" }).click();
    await page.waitForURL((url) => url.pathname === "/");
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("a daemon that goes away shows the banner; when it is back the banner goes and the chats reload", BOUND, async () => {
    await control("PUT", HEALTHY());
    const { page, problems } = await openChat();
    const nav = sidebar(page);
    await nav.getByRole("link", { name: "Sourdough timings" }).waitFor();
    await control("PATCH", { up: false });
    const banner = page.getByRole("alert").filter({ hasText: "Vemlo stopped. Reconnecting…" });
    await banner.waitFor({ timeout: 10_000 });
    await control("PATCH", { up: true, sessions: [...chatsByDay(), { id: "c-new", name: "Made while away", created_at: Date.now() }] });
    await banner.waitFor({ state: "detached", timeout: 10_000 });
    await nav.getByRole("link", { name: "Made while away" }).waitFor({ timeout: 5_000 });
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
    assert.deepEqual(problems.errors, []);
    await page.close();
    await control("PUT", HEALTHY());
  });

  test("a toast with an action: its button runs the action and the toast goes at once", BOUND, async () => {
    const save = "POST /v1/kestrun/session/chat";
    await control("PUT", { ...HEALTHY(), paths: { [save]: { status: 500, body: { reason: "disk full" } } } });
    const { page, problems } = await openChat(WIDE, "/chat/c-week");
    await page.getByRole("textbox", { name: "Message" }).fill("hello");
    await page.keyboard.press("Enter");
    const toasts = page.getByRole("status").filter({ has: page.locator("li") });
    const toast = toasts.locator("li").filter({ hasText: "Couldn't save this message: disk full" });
    await toast.waitFor({ timeout: 10_000 });
    assert.equal(await toasts.getAttribute("aria-live"), "polite");

    await control("PATCH", { paths: { [save]: null } });
    const shown = Date.now();
    await toast.getByRole("button", { name: "Retry" }).click();
    await toast.waitFor({ state: "detached", timeout: 2_000 });
    assert.ok(Date.now() - shown < 8_000, "gone before its time was up");
    // The retried save reaches the daemon (it may land a moment after the toast went).
    const saves = async () =>
      (await (await fetch(`${app.fake.base}/__fake/log`)).json()).filter((e) => `${e.method} ${e.path}` === save).map((e) => e.status);
    const settled = (statuses) => statuses.length >= 2 && !statuses.includes(null);
    for (let tries = 0; tries < 50 && !settled(await saves()); tries++) await new Promise((done) => setTimeout(done, 100));
    assert.deepEqual(await saves(), [500, 200]);
    await assertClean(page, problems);
    await page.close();
    await control("PUT", HEALTHY());
  });

  test("the grip: 3 px is a click, 4 px drags the window; a double click toggles maximised", BOUND, async () => {
    const { page, problems } = await openChat();
    await sidebar(page).waitFor();
    const grip = await page.locator(".titlebar__grip").boundingBox();
    const x = grip.x + grip.width / 2;
    const y = grip.y + grip.height / 2;
    // Screen px are the window's device px here; moves are given in the page's px.
    const zoom = await page.evaluate(() => window.devicePixelRatio);
    const press = async (dx) => {
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x + dx / zoom, y);
      await page.mouse.up();
    };
    await press(3);
    assert.equal(await ops(page, "window:start_dragging"), 0);
    await press(4);
    assert.equal(await ops(page, "window:start_dragging"), 1);

    // A press on Back starts no drag.
    const back = await page.getByRole("button", { name: "Back" }).boundingBox();
    await page.mouse.move(back.x + 5, back.y + 5);
    await page.mouse.down();
    await page.mouse.move(back.x + 40, back.y + 5);
    await page.mouse.up();
    assert.equal(await ops(page, "window:start_dragging"), 1);

    await page.mouse.dblclick(x, y);
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "window:toggle_maximize"));
    assert.equal(await ops(page, "window:toggle_maximize"), 1);
    await assertClean(page, problems);
    await page.close();
  });

  test("narrow: the menu button opens the drawer and the scrim closes it", BOUND, async () => {
    const { page, problems } = await openChat(NARROW);
    const nav = sidebar(page);
    await page.getByRole("button", { name: "Open the menu" }).waitFor();
    const inView = () => nav.evaluate((e) => e.getBoundingClientRect().right > 1);
    assert.equal(await inView(), false, "the drawer starts out of view");
    await page.getByRole("button", { name: "Open the menu" }).click();
    await page.waitForFunction(() => document.querySelector(".shell__side").getBoundingClientRect().left >= 0);
    await nav.getByRole("link", { name: "Sourdough timings" }).waitFor();
    await shot(page, "chat-narrow.png");

    await page.getByRole("button", { name: "Close the menu" }).click({ position: { x: 500, y: 400 } });
    await page.waitForFunction(() => document.querySelector(".shell__side").getBoundingClientRect().right <= 1);
    assert.equal(await page.getByRole("button", { name: "Close the menu" }).count(), 0);

    // Following a chat from the drawer closes it too.
    await page.getByRole("button", { name: "Open the menu" }).click();
    await nav.getByRole("link", { name: "Explain borrow checking" }).click();
    await page.waitForURL(/\/chat\/c-week$/);
    await page.getByRole("button", { name: "Close the menu" }).waitFor({ state: "detached" });
    await assertClean(page, problems);
    await page.close();
  });
});
