// The panel's frame and views in Debian's Chromium, served as the app serves them (content
// security policy included) over the real bridge script and a recording fake of the native end.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS, open, shell, usePages } from "./browser.mjs";
import { ACCOUNT, AWAKE, chats, DID, HEALTH_DOWN, HEALTH_UP, HOSTILE_CHAT_NAMES, HOSTILE_CHATS, HOSTILE_RECORDS, IDLE, inference, SESSION, SHARING, TICKET } from "./panel-records.mjs";

const SIZE = { width: 380, height: 700 };

let server;
let browser;
usePages((s, b) => {
  server = s;
  browser = b;
});

/** Opens the panel on the records given (the idle panel's for the rest). */
async function panel(answers = {}, { hold = [], refuse = {}, motion = "no-preference" } = {}) {
  const { page, problems } = await open(browser.context, SIZE, ...shell({ label: "panel", answers: { ...IDLE, ...answers }, hold, refuse }));
  await page.emulateMedia({ reducedMotion: motion });
  await page.goto(`${server.origin}/panel/index.html`);
  await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
  return {
    page,
    async done() {
      assert.deepEqual(await page.evaluate(() => window.__violations), []);
      assert.deepEqual(problems.console, []);
      assert.deepEqual(problems.errors, []);
      await page.close();
    },
  };
}

const invoked = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.kind === "invoke" && c.name === n).map((c) => c.args), name);
const deliver = (page, event, record) => page.evaluate(([e, r]) => window.__deliver(e, r), [event, record]);
const frames = (page, n = 2) =>
  page.evaluate((count) => new Promise((done) => {
    const step = (left) => (left ? requestAnimationFrame(() => step(left - 1)) : setTimeout(done, 30));
    step(count);
  }), n);
// Past a slide: its 180 ms and a frame or two.
const settled = (page) => page.waitForFunction(() => !document.querySelector(".view[data-anim]"));
const view = (page) => page.locator(".view:not([inert])");
const row = (page, title) => view(page).locator(".row").filter({ has: page.locator(".row__title", { hasText: new RegExp(`^${title}$`) }) });
const titles = (scope) => scope.locator(".row__title").allTextContents();
const zone = (page, label) => view(page).locator(".zone").filter({ has: page.locator(".zone__label", { hasText: new RegExp(`^${label}$`) }) });
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.mouse.move(370, 690);
  await frames(page);
  // The window is as tall as the page, as the native side makes it.
  const height = await page.evaluate(() => Math.ceil(document.querySelector(".panel").getBoundingClientRect().height));
  await page.screenshot({ path: join(ARTIFACTS, `panel-${name}.png`), clip: { x: 0, y: 0, width: SIZE.width, height } });
};

describe("panel frame", () => {
  test("mirrors the seven records: one listen each in order, then each snapshot, shown on the main view", async () => {
    const { page, done } = await panel({ remote_state: SHARING, inference_state: inference("on") });
    const order = await page.evaluate(() => window.__calls.filter((c) => c.kind === "listen").map((c) => c.name));
    const events = ["daemon://health", "inference://state", "account://state", "atproto://state", "sessions://state", "remote://state", "awake://state"];
    for (const event of events) assert.ok(order.includes(event), event);
    assert.deepEqual(order.filter((e) => events.includes(e)).slice(0, 7), events);
    for (const command of ["daemon_health", "inference_state", "account_state", "atproto_state", "sessions_state", "remote_state", "awake_state"]) {
      assert.deepEqual(await invoked(page, command), [{}], command);
    }
    await row(page, "ada").waitFor();
    assert.equal(await page.locator(".masthead").getAttribute("data-mode"), "running");
    assert.deepEqual(await titles(zone(page, "Model")), ["Qwen3-4B"]);
    assert.equal(await zone(page, "Model").locator(".row__sub").textContent(), "8K context · GGUF");
    assert.deepEqual(await titles(zone(page, "Chats")), ["Chat 1", "Chat 2", "Chat 3", "All chats"]);
    assert.equal(await zone(page, "Chats").locator(".chip").textContent(), "5");
    assert.equal(await zone(page, "Share your compute").locator(".row__title--mono").textContent(), `${TICKET.slice(0, 20)}…${TICKET.slice(-8)}`);
    assert.equal(await page.locator(".footer__note").textContent(), "0.9.1");
    await done();
  });

  test("Escape pops a detail view, and at the main view hides the panel; a tip or the menu takes it first", async () => {
    const { page, done } = await panel();
    await row(page, "ada").click();
    await settled(page);
    assert.equal(await view(page).locator(".navbar__title").textContent(), "Vemlo Account");

    // A tip open in the bar: the first Escape closes the tip only.
    await view(page).locator(".navbar .info").hover();
    await page.locator('.navbar .info[data-open="true"]').waitFor();
    await page.keyboard.press("Escape");
    await page.locator('.navbar .info[data-open="false"]').waitFor();
    await frames(page);
    assert.equal(await view(page).locator(".navbar__title").textContent(), "Vemlo Account");

    await page.keyboard.press("Escape");
    await settled(page);
    await row(page, "ada").waitFor();
    assert.deepEqual(await invoked(page, "hide_panel"), []);

    // The Stay Awake menu: Escape closes it, the next one hides the panel.
    await page.locator(".footer__cup").click();
    await page.locator(".menu").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".menu").waitFor({ state: "detached" });
    assert.deepEqual(await invoked(page, "hide_panel"), []);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "hide_panel"));
    assert.deepEqual(await invoked(page, "hide_panel"), [{}]);
    await done();
  });

  test("the arrows walk the selectable rows, Enter selects; a new view starts with none highlighted", async () => {
    const { page, done } = await panel({ sessions_state: chats(2), data_dir: "/Users/ada/Library/Application Support/vemlo" });
    const active = () => page.evaluate(() => [...document.querySelectorAll('.row[data-active="true"]')].map((r) => r.querySelector(".row__title")?.textContent));
    // Selectable on the main view: the account, the identity, the two chats (the model is off).
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["ada"]);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["Ada Lovelace"]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await active(), ["Chat 2"], "up from the first wraps to the last");
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), ["ada"], "down from the last wraps to the first");
    await page.keyboard.press("Enter");
    await page.locator(".navbar__title", { hasText: "Vemlo Account" }).waitFor();
    assert.deepEqual(await active(), [], "none highlighted in the new view");
    await row(page, "~/Library/Application Support/vemlo").waitFor();
    // Meanwhile the outgoing view's rows take no highlight.
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await active(), ["~/Library/Application Support/vemlo"]);
    await settled(page);
    await page.keyboard.press("ArrowDown");
    assert.deepEqual(await active(), [DID]);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "copy_text"));
    assert.deepEqual(await invoked(page, "copy_text"), [{ text: DID }]);
    await done();
  });

  test("during a slide the leaving view is inert and takes no highlight", async () => {
    const { page, done } = await panel({ sessions_state: chats(2) });
    // A slide of 3 s is surely still going while the page is read, however busy the machine.
    await page.evaluate(() => document.documentElement.style.setProperty("--dur-push", "3s"));
    await row(page, "ada").click();
    // Within the slide: two views, the old one inert and hidden from assistive tech.
    await page.waitForFunction(() => document.querySelectorAll(".view").length === 2);
    const during = await page.evaluate(() => [...document.querySelectorAll(".view")].map((v) => ({ inert: v.inert, hidden: v.getAttribute("aria-hidden") })));
    assert.deepEqual(during, [{ inert: true, hidden: "true" }, { inert: false, hidden: null }]);
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.locator('.view[inert] .row[data-active="true"]').count(), 0);
    await settled(page);
    await done();
  });

  test("a slide reports the height at most once per frame, in whole pixels, only when it changes", async () => {
    const { page, done } = await panel({ sessions_state: chats(30) });
    // A quarter speed keeps several frames inside the height's transition even on a busy machine.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Animation.enable");
    await cdp.send("Animation.setPlaybackRate", { playbackRate: 0.25 });
    await frames(page, 4);
    // Count, frame by frame, the reports made in each.
    await page.evaluate(() => {
      window.__perFrame = [];
      let seen = window.__calls.length;
      const tick = () => {
        const fresh = window.__calls.slice(seen).filter((c) => c.name === "resize_panel");
        seen = window.__calls.length;
        window.__perFrame.push(fresh.length);
        if (window.__perFrame.length < 60) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const before = (await invoked(page, "resize_panel")).length;
    await row(page, "All chats").click();
    await page.waitForFunction(() => window.__perFrame.length >= 60);
    const heights = (await invoked(page, "resize_panel")).slice(before).map((a) => a.height);
    const perFrame = await page.evaluate(() => window.__perFrame);
    assert.ok(heights.length >= 3, `the height animates: ${heights}`);
    assert.ok(perFrame.every((n) => n <= 1), `${perFrame}`);
    assert.ok(heights.every(Number.isInteger), `${heights}`);
    assert.ok(heights.every((h, i) => i === 0 || h !== heights[i - 1]), `no repeats: ${heights}`);
    const final = await page.evaluate(() => Math.ceil(document.querySelector(".panel").getBoundingClientRect().height));
    assert.equal(heights.at(-1), final);
    await done();
  });

  test("right-clicking anywhere shows no context menu", async () => {
    const { page, done } = await panel();
    const prevented = await page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(".row").dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    await done();
  });

  test("the first view comes with the page, and the script takes it over in place", async () => {
    const parsed = () =>
      document.addEventListener("readystatechange", () => {
        // Parsing is over; the page's module script has not run yet.
        if (document.readyState !== "interactive") return;
        window.__parsed = document.querySelector(".root");
        window.__parsedMode = window.__parsed?.querySelector(".masthead")?.dataset.mode;
      });
    const { page, problems } = await open(browser.context, SIZE, ...shell({ label: "panel", answers: IDLE }), [parsed]);
    // Svelte tells a markup it cannot take over as a warning, then draws the view afresh.
    const warnings = [];
    page.on("console", (message) => {
      if (["warning", "error"].includes(message.type())) warnings.push(message.text());
    });
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    assert.equal(await page.evaluate(() => window.__parsedMode), "connecting");
    assert.equal(await page.evaluate(() => document.querySelectorAll(".panel, .root").length), 2);
    assert.equal(await page.evaluate(() => document.querySelector(".root") === window.__parsed), true);
    // Taken over, not just shown: the records reach it and its rows answer.
    await page.waitForFunction(() => document.querySelector(".masthead").dataset.mode === "idle");
    await row(page, "All chats").click();
    await settled(page);
    assert.equal(await view(page).locator(".list .row").count(), 5);
    assert.deepEqual(warnings, []);
    assert.deepEqual(problems.errors, []);
    await page.close();
  });
});

describe("panel main view", () => {
  test("three chats show three rows; four add All chats with the count; none read No chats yet or —", async () => {
    const cases = [
      [chats(3), ["Chat 1", "Chat 2", "Chat 3"], null],
      [chats(4), ["Chat 1", "Chat 2", "Chat 3", "All chats"], "4"],
      [chats(0), ["No chats yet"], null],
      [{ state: "unknown" }, ["—"], null],
    ];
    for (const [record, shown, chip] of cases) {
      const { page, done } = await panel({ sessions_state: record });
      await zone(page, "Chats").locator(".row").first().waitFor();
      assert.deepEqual(await titles(zone(page, "Chats")), shown);
      assert.equal(chip ? await zone(page, "Chats").locator(".chip").textContent() : await zone(page, "Chats").locator(".chip").count(), chip ?? 0);
      await done();
    }
  });

  test("selecting a chat opens it; its age is shown beside it", async () => {
    const { page, done } = await panel({ sessions_state: chats(2) });
    assert.deepEqual(await zone(page, "Chats").locator(".when").allTextContents(), ["2m", "9m"]);
    await row(page, "Chat 2").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "open_chat"));
    assert.deepEqual(await invoked(page, "open_chat"), [{ id: "s2" }]);
    await done();
  });

  test("the accounts' rows follow their records", async () => {
    const cases = [
      [{ account_state: { state: "none" }, atproto_state: { state: "none" } }, ["No account yet", "Not connected"], ["Run vemlo account create"]],
      [{ account_state: { state: "unknown" }, atproto_state: { state: "unknown" } }, ["—", "Not connected"], []],
      [{ atproto_state: { state: "pending", handle: "ada.bsky.social" } }, ["ada", "@ada.bsky.social"], [DID.slice(0, 16) + "…" + DID.slice(-6), "Waiting for your browser"]],
    ];
    for (const [answers, shown, subs] of cases) {
      const { page, done } = await panel(answers);
      const accounts = zone(page, "Accounts");
      await accounts.locator(".row").first().waitFor();
      await page.waitForFunction((t) => document.querySelector(".view .row__title")?.textContent === t, shown[0]);
      assert.deepEqual(await titles(accounts), shown);
      assert.deepEqual(await accounts.locator(".row__sub").allTextContents(), subs);
      await done();
    }
  });

  test("the account row with no account can't be selected; the pending sign-in row is plain and can't be either", async () => {
    const { page, done } = await panel({ account_state: { state: "none" }, atproto_state: { state: "pending", handle: "ada.bsky.social" } });
    const account = row(page, "No account yet");
    await account.waitFor();
    assert.equal(await account.getAttribute("data-dimmed"), "true");
    assert.equal(await account.getAttribute("role"), null);
    const pending = row(page, "@ada.bsky.social");
    assert.equal(await pending.getAttribute("data-dimmed"), "false");
    assert.equal(await pending.getAttribute("role"), null);
    assert.equal(await page.locator('.drawer[data-open="true"] .field[data-pending="true"] input:disabled').count(), 1);
    await done();
  });

  test("the masthead switch asks once per click and stays pending until the power it asked for is seen", async () => {
    const { page, done } = await panel({}, { hold: ["inference_set"] });
    const sw = page.locator(".masthead .switch");
    await sw.click();
    await sw.click(); // while the first call is in flight: nothing
    assert.deepEqual(await invoked(page, "inference_set"), [{ on: true }]);
    assert.equal(await sw.getAttribute("data-pending"), "true");
    await page.evaluate(() => window.__held.inference_set(null));
    await deliver(page, "inference://state", inference("starting"));
    await page.locator('.masthead[data-mode="starting"]').waitFor();
    assert.equal(await sw.getAttribute("data-pending"), "true");
    await deliver(page, "inference://state", inference("on"));
    await page.locator('.masthead[data-mode="running"]').waitFor();
    await page.locator('.masthead .switch[data-pending="false"][data-on="true"]').waitFor();

    // A start that was seen starting and fell back to off ends the wait too.
    await sw.click();
    await page.evaluate(() => window.__held.inference_set(null));
    await deliver(page, "inference://state", inference("starting"));
    await deliver(page, "inference://state", inference("off"));
    await page.locator('.masthead .switch[data-pending="false"][data-on="false"]').waitFor();
    assert.deepEqual(await invoked(page, "inference_set"), [{ on: true }, { on: false }]);
    await done();
  });

  test("a clicked button keeps no focus: a later Enter or Space does not click it again", async () => {
    for (const [button, command, args] of [[".masthead .switch", "inference_set", { on: true }], [".footer__quit", "quit_app", {}]]) {
      const { page, done } = await panel();
      await page.locator(button).click();
      await page.keyboard.press("Enter");
      await page.keyboard.press("Space");
      await frames(page);
      assert.deepEqual(await invoked(page, command), [args], button);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, button);
      await done();
    }
  });

  test("each opening starts the keyboard walk afresh: Tab reaches the switch, Space starts inference", async () => {
    const { page, done } = await panel();
    const focused = () => page.evaluate(() => document.activeElement.className.split(" ")[0]);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "switch");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "footer__quit", "Quit holds the focus when the panel closes");
    await page.evaluate(() => window.__deliver("window://focus", { focused: false }));
    await page.evaluate(() => window.__deliver("window://focus", { focused: true }));
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "switch");
    await page.keyboard.press("Space");
    await frames(page);
    assert.deepEqual(await invoked(page, "inference_set"), [{ on: true }]);
    assert.deepEqual(await invoked(page, "quit_app"), []);
    await done();
  });

  test("a refused inference_set undoes the wish; health going down clears it and disables the switch", async () => {
    const { page, done } = await panel({}, { refuse: { inference_set: "a start or stop is already in flight" } });
    const messages = [];
    page.on("console", (m) => messages.push(m.text()));
    const sw = page.locator(".masthead .switch");
    await sw.click();
    await page.locator('.masthead .switch[data-pending="false"]').waitFor();
    assert.ok(messages.some((m) => m.startsWith("[inference]") && m.includes("already in flight")), `${messages}`);

    await deliver(page, "daemon://health", HEALTH_DOWN);
    await page.locator('.masthead[data-mode="down"]').waitFor();
    assert.equal(await sw.isDisabled(), true);
    assert.equal(await page.locator('.footer__note[data-alert="true"]').textContent(), HEALTH_DOWN.reason);
    await done();
  });

  test("sharing: the wish shows the placeholder until the answer; the ticket copies whole; inference off stops it once", async () => {
    const { page, done } = await panel({ inference_state: inference("on") }, { hold: ["remote_set"] });
    const remote = page.locator('.zone .switch[aria-label="Remote inference"]');
    await remote.click();
    assert.deepEqual(await invoked(page, "remote_set"), [{ on: true }]);
    await page.locator('.ticket-skeleton[aria-label="Minting a ticket"]').waitFor();
    assert.equal(await remote.getAttribute("data-on"), "true");
    // A share the daemon took without a change (409): the answer alone ends the wish.
    await page.evaluate(() => window.__held.remote_set(null));
    await page.locator(".ticket-skeleton").waitFor({ state: "detached" });
    assert.equal(await remote.getAttribute("data-on"), "false");

    await deliver(page, "remote://state", SHARING);
    const ticket = zone(page, "Share your compute").locator(".row").filter({ hasText: "Ticket" });
    await ticket.locator(".row__title--mono").filter({ hasText: "…" }).waitFor();
    await ticket.click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "copy_text"));
    assert.deepEqual(await invoked(page, "copy_text"), [{ text: TICKET }]);
    await ticket.locator('.copy[data-copied="true"]').waitFor();

    await deliver(page, "inference://state", inference("off"));
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === "remote_set").length === 2);
    assert.deepEqual((await invoked(page, "remote_set")).at(-1), { on: false });
    assert.equal(await remote.isDisabled(), true);
    assert.equal(await remote.getAttribute("data-on"), "false", "off while inference is not on, even if sharing");
    await page.evaluate(() => window.__held.remote_set(null));
    await frames(page, 4);
    assert.equal((await invoked(page, "remote_set")).length, 2, "once per stretch of inference off");
    // On and off again: once more.
    await deliver(page, "inference://state", inference("on"));
    await deliver(page, "inference://state", inference("off"));
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === "remote_set").length === 3);
    await done();
  });

  test("the wish to share also ends when the record shows it", async () => {
    const { page, done } = await panel({ inference_state: inference("on") }, { hold: ["remote_set"] });
    await page.locator('.switch[aria-label="Remote inference"]').click();
    await page.locator(".ticket-skeleton").waitFor();
    await deliver(page, "remote://state", SHARING);
    await page.locator(".ticket-skeleton").waitFor({ state: "detached" });
    // The daemon stops sharing on its own: the switch follows the record, not an old wish.
    await deliver(page, "remote://state", { state: "off" });
    await page.locator('.switch[aria-label="Remote inference"][data-on="false"]').waitFor();
    assert.equal(await page.locator(".ticket-skeleton").count(), 0);
    await done();
  });

  test("sign-in: the handle is cleaned, an error shows as text, Escape in the field closes only the drawer", async () => {
    const { page, done } = await panel({ atproto_state: { state: "none" } }, { hold: ["atproto_login"] });
    await row(page, "Not connected").click();
    const input = page.locator(".field__input");
    await page.waitForFunction(() => document.activeElement?.classList.contains("field__input"));
    assert.equal(await page.locator(".signin").getAttribute("data-open"), "true");
    await input.fill("@");
    assert.equal(await page.locator(".field__go").isDisabled(), true, "a lone @ is not a handle");
    await input.fill("  @@ada.bsky.social ");
    // Enter belongs to the field: it signs in and selects no row.
    await page.keyboard.press("Enter");
    assert.deepEqual(await invoked(page, "atproto_login"), [{ handle: "ada.bsky.social" }]);
    const sentence = "<b>Handle</b> not found: <img src=x onerror=alert(1)>";
    await page.evaluate((s) => window.__refuse.atproto_login(s), sentence);
    const error = page.locator('.drawer__error[role="alert"]');
    await error.waitFor();
    assert.equal(await error.textContent(), sentence);
    assert.equal(await error.locator("*").count(), 0, "no markup was made of it");

    // A retry, then the drawer closed while the call is in flight: its late error is dropped.
    await page.locator(".field__go").click();
    await input.press("Escape");
    await page.locator('.drawer[data-open="false"]').waitFor();
    await page.evaluate(() => window.__refuse.atproto_login("Sign-in timed out"));
    await frames(page);
    assert.equal(await page.locator(".drawer__error").count(), 0);
    assert.deepEqual(await invoked(page, "hide_panel"), [], "the field's Escape went no further");
    assert.deepEqual(await invoked(page, "open_chat"), []);
    await done();
  });

  test("a session arriving closes the drawer", async () => {
    const { page, done } = await panel({ atproto_state: { state: "none" } });
    await row(page, "Not connected").click();
    await page.locator('.drawer[data-open="true"]').waitFor();
    await deliver(page, "atproto://state", SESSION);
    await page.locator('.drawer[data-open="false"]').waitFor();
    await row(page, "Ada Lovelace").waitFor();
    await done();
  });

  test("the model zone: none configured, and a model while inference is off", async () => {
    for (const [record, title, sub, selectable] of [
      [inference("off", null), "No model configured", "Run vemlo model use", false],
      [inference("off"), "Qwen3-4B", "8K context · GGUF", false],
      [inference("on"), "Qwen3-4B", "8K context · GGUF", true],
    ]) {
      const { page, done } = await panel({ inference_state: record });
      const model = zone(page, "Model");
      await model.locator(".row__title", { hasText: title }).waitFor();
      assert.equal(await model.locator(".row__sub").textContent(), sub);
      assert.equal(await model.locator(".row").getAttribute("role"), selectable ? "menuitem" : null, title);
      await done();
    }
  });

  test("daemon and remote texts are drawn as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.__owned=1">';
    const { page, done } = await panel({
      daemon_health: { state: "down", reason: evil },
      account_state: { state: "local", did: DID, nickname: evil },
      sessions_state: { state: "ready", sessions: [{ id: "x", name: evil, createdAt: Date.now() }] },
    });
    await page.locator(".footer__note").filter({ hasText: evil }).waitFor();
    assert.equal(await row(page, evil.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")).count(), 2);
    assert.equal(await page.locator(".view img").count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await done();
  });
});

describe("panel with records it cannot trust", () => {
  test("a chats list with repeated, missing and wrong-typed entries shows its good chats, as snapshot and as event", async () => {
    for (const via of ["snapshot", "event"]) {
      const { page, done } = await panel(via === "snapshot" ? { sessions_state: HOSTILE_CHATS } : {});
      if (via === "event") await deliver(page, "sessions://state", HOSTILE_CHATS);
      await row(page, "All chats").waitFor();
      assert.deepEqual(await titles(zone(page, "Chats")), [...HOSTILE_CHAT_NAMES.slice(0, 3), "All chats"], via);
      assert.equal(await zone(page, "Chats").locator(".chip").textContent(), String(HOSTILE_CHAT_NAMES.length));
      assert.equal(await page.locator(".footer__note").textContent(), HEALTH_UP.version);
      if (via === "snapshot") await shot(page, "hostile-chats");
      // The page is still live: the daemon's next state shows.
      await deliver(page, "daemon://health", HEALTH_DOWN);
      await page.locator(".footer__note").filter({ hasText: HEALTH_DOWN.reason }).waitFor();

      await row(page, "All chats").click();
      await settled(page);
      assert.deepEqual(await titles(view(page).locator(".list")), HOSTILE_CHAT_NAMES);
      await row(page, "Good 4").click();
      await page.waitForFunction(() => window.__calls.some((c) => c.name === "open_chat"));
      assert.deepEqual(await invoked(page, "open_chat"), [{ id: "s4" }]);
      await done();
    }
  });

  test("a record of the wrong shape or with wrong-typed members breaks nothing; the next good one shows", async () => {
    const { page, done } = await panel();
    await row(page, "ada").waitFor();
    for (const [i, [event, record, absent]] of HOSTILE_RECORDS.entries()) {
      const what = `${event} ${JSON.stringify(record)}`;
      await deliver(page, event, record);
      await frames(page);
      if (absent) assert.equal(await page.locator(".panel").evaluate((e, t) => e.textContent.includes(t), absent), false, what);
      // The footer still shows the daemon's state, and follows it.
      const version = `0.9.${i + 100}`;
      await deliver(page, "daemon://health", { state: "up", version });
      await page.locator(".footer__note").filter({ hasText: new RegExp(`^${version.replaceAll(".", "\\.")}$`) }).waitFor({ timeout: 2000 });
    }
    // And the records that were good before are drawn as they were, or as their good parts.
    assert.deepEqual(await titles(zone(page, "Chats")), ["Chat 1", "Chat 2", "Chat 3", "All chats"]);
    await done();
  });

  test("snapshots of the wrong shape leave the native side's first records; live events still arrive", async () => {
    const { page, done } = await panel({
      daemon_health: 7,
      inference_state: null,
      account_state: [ACCOUNT],
      atproto_state: "session",
      sessions_state: { state: "ready", sessions: null },
      remote_state: { state: 1 },
      awake_state: false,
    });
    assert.equal(await page.locator(".footer__note").textContent(), "Connecting");
    assert.deepEqual(await titles(zone(page, "Chats")), ["—"]);
    assert.equal((await page.locator(".footer__cup").textContent()).trim(), "Keep awake");
    await deliver(page, "daemon://health", HEALTH_UP);
    await page.locator(".footer__note").filter({ hasText: HEALTH_UP.version }).waitFor();
    await deliver(page, "account://state", ACCOUNT);
    await row(page, "ada").waitFor();
    await done();
  });
});

describe("panel detail views", () => {
  test("the account view: the DID copies, the data folder shows as ~ and reveals; asked for once", async () => {
    const path = "/Users/ada/Library/Application Support/vemlo";
    const { page, done } = await panel({ data_dir: path });
    await row(page, "ada").click();
    await settled(page);
    assert.deepEqual(await titles(view(page)), ["ada", DID, "~/Library/Application Support/vemlo"]);
    assert.equal(await view(page).locator(".navbar .info").getAttribute("aria-label"), "Your identity in Vemlo, created on your device. Used to securely link devices and sync chats.");
    await row(page, "~/Library/Application Support/vemlo").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "reveal_path"));
    assert.deepEqual(await invoked(page, "reveal_path"), [{ path }]);
    await shot(page, "account");

    // Back: the view being left does not ask for the folder again.
    await view(page).locator(".navbar__back").click();
    await settled(page);
    assert.deepEqual(await invoked(page, "data_dir"), [{}]);
    await done();
  });

  test("the account view without a folder answer shows — dimmed; removing the account returns to the main view", async () => {
    const { page, done } = await panel({}, { refuse: { data_dir: "/config answered 404 Not Found" } });
    await row(page, "ada").click();
    await settled(page);
    const folder = zone(page, "Data folder").locator(".row");
    assert.equal(await folder.locator(".row__title").textContent(), "—");
    assert.equal(await folder.getAttribute("data-dimmed"), "true");
    assert.equal(await folder.locator(".open").count(), 0);
    await deliver(page, "account://state", { state: "none" });
    await settled(page);
    await row(page, "No account yet").waitFor();
    assert.equal(await page.locator(".navbar").count(), 0);
    await done();
  });

  test("the atmosphere view: the handle copies without @, the server without https://; signing out returns", async () => {
    const { page, done } = await panel({ atproto_state: { ...SESSION, pds: "https://morel.us-east.host.bsky.network" } });
    await row(page, "Ada Lovelace").click();
    await settled(page);
    assert.deepEqual(await titles(view(page)), ["Ada Lovelace", "@ada.bsky.social", SESSION.did, "morel.us-east.host.bsky.network"]);
    await row(page, "@ada.bsky.social").click();
    await row(page, SESSION.did).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === "copy_text").length === 2);
    assert.deepEqual(await invoked(page, "copy_text"), [{ text: "ada.bsky.social" }, { text: SESSION.did }]);
    await shot(page, "atmosphere");
    // Unknown keeps the session on screen; none leaves the view.
    await deliver(page, "atproto://state", { state: "unknown" });
    await frames(page);
    assert.equal(await view(page).locator(".navbar__title").textContent(), "Atmosphere Account");
    await deliver(page, "atproto://state", { state: "none" });
    await settled(page);
    await row(page, "Not connected").waitFor();
    await done();
  });

  test("an empty nickname: the main view shows the DID under no title, the account view shows —", async () => {
    const { page, done } = await panel({ account_state: { state: "local", did: DID, nickname: "" } });
    const account = zone(page, "Accounts").locator(".row").first();
    await account.locator(".row__sub", { hasText: DID.slice(0, 16) }).waitFor();
    assert.equal(await account.locator(".row__title").count(), 0);
    assert.equal(await account.locator(".avatar__cell").textContent(), "?");
    await account.click();
    await settled(page);
    assert.deepEqual((await titles(view(page))).slice(0, 2), ["—", DID]);
    assert.equal(await zone(page, "Decentralized ID").locator(".row").getAttribute("data-dimmed"), "false");
    await done();
  });

  test("a server with another scheme is shown whole", async () => {
    const { page, done } = await panel({ atproto_state: { ...SESSION, displayName: null, pds: "http://localhost:2583" } });
    await row(page, "@ada.bsky.social").click();
    await settled(page);
    assert.deepEqual(await titles(view(page)), ["@ada.bsky.social", "@ada.bsky.social", SESSION.did, "http://localhost:2583"]);
    await done();
  });

  test("all chats: thirty in a list that scrolls beyond 280px", async () => {
    const { page, done } = await panel({ sessions_state: chats(30) });
    await row(page, "All chats").click();
    await settled(page);
    const list = view(page).locator(".list");
    assert.equal(await list.locator(".row").count(), 30);
    const box = await list.evaluate((e) => ({ client: e.clientHeight, scroll: e.scrollHeight, overflow: getComputedStyle(e).overflowY }));
    assert.equal(box.client, 280);
    assert.ok(box.scroll > 280);
    assert.equal(box.overflow, "auto");
    await shot(page, "sessions");
    await row(page, "Chat 30").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "open_chat"));
    assert.deepEqual(await invoked(page, "open_chat"), [{ id: "s30" }]);
    await done();
  });

  test("the model view opens from the model row while inference runs", async () => {
    const { page, done } = await panel({ inference_state: inference("on"), remote_state: SHARING });
    await row(page, "Qwen3-4B").click();
    await settled(page);
    assert.equal(await view(page).locator(".navbar__title").textContent(), "Model");
    await shot(page, "model");
    await done();
  });
});

describe("panel screenshots", () => {
  const states = [
    ["daemon-starting", { daemon_health: { state: "starting" }, inference_state: inference("unknown", null), account_state: { state: "unknown" }, atproto_state: { state: "unknown" }, sessions_state: { state: "unknown" }, remote_state: { state: "unknown" } }],
    ["daemon-down", { daemon_health: HEALTH_DOWN, inference_state: inference("unknown"), remote_state: { state: "unknown" } }],
    ["idle", {}],
    ["signed-out", { account_state: { state: "none" }, atproto_state: { state: "none" }, sessions_state: chats(0), inference_state: inference("off", null) }],
    ["running", { inference_state: inference("on"), remote_state: SHARING, awake_state: { ...AWAKE, active: true, since: Date.now() - 754_000 } }],
  ];
  for (const [name, answers] of states) {
    test(name, async () => {
      const { page, done } = await panel(answers);
      await page.locator(".footer__note").waitFor();
      await shot(page, name);
      await done();
    });
  }
  test("signing-in", async () => {
    const { page, done } = await panel({ atproto_state: { state: "none" } }, { refuse: { atproto_login: "Could not resolve handle" } });
    await row(page, "Not connected").click();
    await page.locator(".field__input").fill("ada.bsky.social");
    await page.keyboard.press("Enter");
    await page.locator(".drawer__error").waitFor();
    await shot(page, "sign-in-error");
    await done();
  });
});
