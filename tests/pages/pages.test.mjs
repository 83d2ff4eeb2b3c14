// Both built pages in Debian's Chromium, served the way the app serves them, under the app's
// content security policy and with a recording fake of the bridge global.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS, desktopGlobal, launch, open, shell as bridge, tryInline, usePages } from "./browser.mjs";
import { AWAKE, quiet } from "./panel-records.mjs";
import { POLICY } from "./server.mjs";

const PANEL = { width: 380, height: 170 };
const CHAT = { width: 1100, height: 760 };
const TITLEBAR = { left: [], lights: 84, right: [] };
const NO_DAEMON = "http://127.0.0.1:9";
let server;
let browser;
usePages((s, b) => {
  server = s;
  browser = b;
});

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

// Whether the named faces came from the page's own font files (font-src 'self').
const fontsLoaded = (page, families) =>
  page.evaluate(async (wanted) => {
    await document.fonts.ready;
    const loaded = [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/["']/g, ""));
    return wanted.every((family) => loaded.includes(family));
  }, families);

const calls = (page, kind) => page.evaluate((k) => window.__calls.filter((c) => c.kind === k), kind);

describe("the server", () => {
  test("sends HTML with the policy, script-src completed with every built script's digest", async () => {
    assert.ok(server.digests.length > 0);
    for (const path of ["/panel/index.html", "/index.html", "/chat/abc"]) {
      const response = await fetch(server.origin + path);
      assert.equal(response.status, 200, path);
      const header = response.headers.get("content-security-policy");
      assert.equal(header, POLICY.replace("script-src 'self'", `script-src 'self' ${server.digests.join(" ")}`), path);
    }
    const unknown = await (await fetch(`${server.origin}/chat/abc`)).text();
    assert.equal(unknown, await (await fetch(`${server.origin}/index.html`)).text());
  });
});

describe("panel", () => {
  const shell = (answers) => bridge({ label: "panel", answers: { ...quiet(answers.daemon_health), ...answers } });

  test("shows the health from the snapshot, then from an event, and reports its first frame once", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "up", version: "0.9.1" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    const note = page.locator(".footer__note");
    await note.filter({ hasText: "0.9.1" }).waitFor();
    assert.equal(await page.locator(".masthead__word").textContent(), "Vemlo");
    assert.equal(await page.locator(".masthead").getAttribute("data-mode"), "idle");

    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    const order = await page.evaluate(() =>
      window.__calls
        .filter((c) => ["daemon://health", "daemon_health", "panel_ready"].includes(c.name))
        .map((c) => `${c.kind} ${c.name}`));
    assert.deepEqual(order.slice(0, 3), ["listen daemon://health", "invoke daemon_health", "invoke panel_ready"]);

    await page.evaluate(() => window.__deliver("daemon://health", { state: "down", reason: "not running" }));
    await note.filter({ hasText: "not running" }).waitFor();
    assert.equal(await page.locator(".masthead").getAttribute("data-mode"), "down");
    await page.evaluate(() => window.__deliver("daemon://health", { state: "starting" }));
    await note.filter({ hasText: "Connecting" }).waitFor();

    // A few more frames: the report must not repeat.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))));
    const ready = (await calls(page, "invoke")).filter((c) => c.name === "panel_ready");
    assert.deepEqual(ready, [{ kind: "invoke", name: "panel_ready", args: {} }]);

    assert.equal(await fontsLoaded(page, ["Geist", "Geist Mono"]), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("reports its height in whole pixels once per change, and Escape hides the panel", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "up", version: "1" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "resize_panel"));
    const heights = async () => (await calls(page, "invoke")).filter((c) => c.name === "resize_panel").map((c) => c.args.height);
    // The snapshots and the fonts may change the first layout's height: let it stand.
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)))));
    const first = await heights();
    assert.ok(first.every((h, i) => Number.isInteger(h) && h > 0 && h !== first[i - 1]), `whole heights, changes only: ${first}`);
    const last = first.at(-1);

    // Taller by a fraction of a pixel: one report, rounded up.
    await page.evaluate(() => (document.querySelector(".panel").style.paddingBottom = "20.3px"));
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === "resize_panel").length > n, first.length);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))));
    const after = (await heights()).slice(first.length);
    assert.equal(after.length, 1, `one more report: ${after}`);
    assert.ok(Number.isInteger(after[0]) && after[0] - last >= 20 && after[0] - last <= 21, `${last} then ${after}`);

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "hide_panel"));
    await assertClean(page, problems);
    await page.close();
  });

  test("a snapshot that an event overtook does not replace the event's record", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...bridge({ label: "panel", answers: quiet(null), hold: ["daemon_health"] }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => typeof window.__held.daemon_health === "function");
    await page.evaluate(() => window.__deliver("daemon://health", { state: "down", reason: "not running" }));
    await page.locator(".footer__note").filter({ hasText: "not running" }).waitFor();
    await page.evaluate(() => window.__held.daemon_health({ state: "up", version: "0.9.1" }));
    // The first frame is reported all the same, and by then the dropped snapshot would show.
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    assert.equal(await page.locator(".footer__note").textContent(), "not running");
    await assertClean(page, problems);
    await page.close();
  });

  test("the policy blocks an inline script while inline styles apply", async () => {
    const { page } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "starting" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.locator(".footer__note").waitFor();
    const result = await tryInline(page);
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"), JSON.stringify(result.violations));
    assert.equal(result.color, "rgb(1, 2, 3)");
    assert.equal(result.background, "rgb(4, 5, 6)");
    await page.close();
  });

  test("screenshot", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "up", version: "0.2.1" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(ARTIFACTS, "panel.png") });
    await assertClean(page, problems);
    await page.close();
  });
});

describe("the bridge token", () => {
  // The script the app injects, filled in as the app fills it; the token is read back from it.
  const [, [INJECTED]] = bridge({ label: "panel", answers: {} });
  const TOKEN = /const token = "([0-9a-f]+)";/.exec(INJECTED)[1];

  // Runs first: the native end, made only of functions taken before any page script. It keeps
  // the token to itself and shows the test each message with its token checked, never the token.
  function nativeEnd({ token, answers }) {
    const parse = JSON.parse;
    const stringify = JSON.stringify;
    const resolve = Promise.resolve.bind(Promise);
    const posted = Object.create(null);
    let count = 0;
    const vemlo = {
      postMessage(message) {
        const call = parse(message);
        posted[count++] = { kind: call.kind, name: call.name, args: stringify(call.args), tokenHeld: call.token === token };
        const answer = call.kind === "command" && Object.hasOwn(answers, call.name) ? answers[call.name] : null;
        return resolve(stringify(answer));
      },
    };
    window.webkit = { messageHandlers: { vemlo } };
    window.__posted = () => Array.from({ length: count }, (_, i) => posted[i]);
    window.__deliver = (event, payload) => window.__VEMLO_SHELL__.__deliver(event, payload);
  }

  // Runs after the bridge script and before the page's own: a page script that rewires the
  // language to watch for the token. Each trap records what page code gets to see and behaves
  // as the original, so the page still works.
  function hostilePage() {
    const define = Object.defineProperty;
    const describeOwn = Object.getOwnPropertyDescriptor;
    const ownKeys = Reflect.ownKeys;
    const apply = Reflect.apply;
    const protoOf = Object.getPrototypeOf;
    const functionText = Function.prototype.toString;
    const includes = String.prototype.includes;
    const valueOf = String.prototype.valueOf;
    const seen = Object.create(null);
    let count = 0;
    const see = (...values) => {
      for (let i = 0; i < values.length; i++) seen[count++] = values[i];
    };
    const wrap = (owner, key) => {
      const real = owner[key];
      define(owner, key, { value: function (...args) { see(this, ...args); return apply(real, this, args); }, writable: true, configurable: true });
    };
    for (const [owner, key] of [
      [JSON, "stringify"], [JSON, "parse"], [window, "String"], [String.prototype, "concat"], [String.prototype, "replace"],
      [String.prototype, "slice"], [Promise.prototype, "then"], [Promise, "reject"], [Function.prototype, "call"],
      [Function.prototype, "apply"], [Function.prototype, "bind"], [Reflect, "apply"], [Object, "create"], [Map.prototype, "set"],
    ]) wrap(owner, key);
    const showing = { value(key) { see(this, key); return this; }, writable: true, configurable: true };
    define(Object.prototype, "toJSON", showing);
    define(Array.prototype, "toJSON", showing);
    define(String.prototype, Symbol.toPrimitive, { value(hint) { see(this, hint); return apply(valueOf, this, []); }, configurable: true });
    define(Object.prototype, "token", {
      get() { see(this); return undefined; },
      set(value) { see(this, value); define(this, "token", { value, writable: true, enumerable: true, configurable: true }); },
      configurable: true,
    });
    // V8's stack frames: the this and the function of every caller.
    Error.prepareStackTrace = (error, frames) => {
      for (const frame of frames) see(frame.getThis(), frame.getFunction());
      return `${error}`;
    };
    const holds = (value, token, visited) => {
      if (typeof value === "string") return apply(includes, value, [token]);
      if ((typeof value !== "object" && typeof value !== "function") || value === null || visited.has(value)) return false;
      visited.add(value);
      if (typeof value === "function" && holds(apply(functionText, value, []), token, visited)) return true;
      for (const key of ownKeys(value)) {
        const own = describeOwn(value, key);
        if ("value" in own && holds(own.value, token, visited)) return true;
      }
      return holds(protoOf(value), token, visited);
    };
    window.__leaks = (token) => {
      const leaks = [];
      for (let i = 0; i < count; i++) if (holds(seen[i], token, new Set())) leaks.push(typeof seen[i]);
      return leaks;
    };
    // Whether page code was handed an object shaped like `wanted` (compared as JSON text).
    window.__sawObject = (wanted) => {
      for (let i = 0; i < count; i++) {
        const value = seen[i];
        if (value && typeof value === "object" && !Array.isArray(value)) {
          const keys = ownKeys(value);
          if (keys.length === ownKeys(wanted).length && keys.every((k) => describeOwn(value, k)?.value === wanted[k])) return true;
        }
      }
      return false;
    };
  }

  test("a page script that rewires the language before the page runs never gets the token", async () => {
    const answers = { ...quiet({ state: "up", version: "0.9.1" }) };
    const { page, problems } = await open(browser.context, PANEL, [nativeEnd, { token: TOKEN, answers }], [INJECTED], [hostilePage]);
    await page.goto(`${server.origin}/panel/index.html`);
    // The page works under the traps, through the bridge.
    await page.locator(".footer__note").filter({ hasText: "0.9.1" }).waitFor();
    await page.waitForFunction(() => window.__posted().some((c) => c.name === "panel_ready"));
    const answered = await page.evaluate(async () => {
      const shell = window.__VEMLO_SHELL__;
      const health = await shell.invoke("daemon_health");
      await shell.invoke("resize_panel", { height: 171 });
      await shell.emit("x://state", { n: 1 });
      const heard = [];
      const stop = await shell.listen("x://state", (payload) => heard.push(payload));
      window.__deliver("x://state", { n: 2 });
      stop();
      await shell.invoke("hide_panel", { bad: 10n }).catch((e) => heard.push(String(e).length > 0));
      return { health, heard };
    });
    assert.deepEqual(answered, { health: { state: "up", version: "0.9.1" }, heard: [{ n: 2 }, true] });

    assert.deepEqual(await page.evaluate((token) => window.__leaks(token), TOKEN), []);
    // The traps were live: the page's own arguments went past its toJSON, the messages did not.
    assert.equal(await page.evaluate(() => window.__sawObject({ height: 171 })), true);
    const posted = await page.evaluate(() => window.__posted());
    assert.ok(posted.length > 10, `${posted.length} calls`);
    assert.deepEqual(posted.filter((c) => !c.tokenHeld), []);
    const sent = (name) => posted.filter((c) => c.name === name).map((c) => `${c.kind} ${c.args}`);
    assert.deepEqual(sent("resize_panel").at(-1), 'command {"height":171}');
    assert.deepEqual(sent("event:emit"), ['op {"event":"x://state","payload":{"n":1}}']);
    assert.deepEqual(sent("hide_panel"), []);
    await assertClean(page, problems);
    await page.close();
  });
});

describe("panel footer and Stay Awake menu", () => {
  const TALL = { width: 380, height: 460 };
  const awake = (changes = {}) => ({ ...AWAKE, ...changes });

  // The whole main view gives the menu room above the footer; `short` takes its zones away.
  async function openFooter(record, { clock, context = browser.context, short = false } = {}) {
    const init = bridge({ label: "panel", answers: quiet({ state: "up", version: "0.9.1" }, record) });
    const { page, problems } = await open(context, TALL, ...init);
    if (clock) await page.clock.install({ time: clock });
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    if (short) {
      await page.evaluate(() => document.querySelectorAll(".root > .zone").forEach((zone) => (zone.style.display = "none")));
      // Past the stack's height change.
      await page.waitForTimeout(250);
    }
    await page.locator(".footer__note").filter({ hasText: "0.9.1" }).waitFor();
    return { page, problems };
  }

  const cup = (page) => page.locator(".footer__cup");
  const deliver = (page, record) => page.evaluate((r) => window.__deliver("awake://state", r), record);
  const item = (page, label) => page.locator(".menu__item").filter({ hasText: new RegExp(`^${label}$`) });
  const invoked = async (page, name) => (await calls(page, "invoke")).filter((c) => c.name === name).map((c) => c.args);
  const frames = (page) =>
    page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)))));

  async function openMenu(page) {
    await cup(page).click();
    await page.locator(".menu").waitFor();
    assert.equal(await cup(page).getAttribute("aria-expanded"), "true");
    assert.equal(await page.locator(".footer__cup .chevron").getAttribute("data-dir"), "down");
  }

  async function assertClosed(page) {
    await page.locator(".menu").waitFor({ state: "detached" });
    assert.equal(await page.locator(".footer__scrim").count(), 0);
    assert.equal(await cup(page).getAttribute("aria-expanded"), "false");
    assert.equal(await page.locator(".footer__cup .chevron").getAttribute("data-dir"), "up");
  }

  test("above a short view the page makes room for the whole menu while it is open, and gives it back", async () => {
    const { page, problems } = await openFooter(awake({ available: true, active: true, until: Date.now() + 60000 }), { short: true });
    const height = () => page.evaluate(() => document.querySelector(".panel").getBoundingClientRect().height);
    const before = await height();
    await openMenu(page);
    await frames(page);
    const inside = await page.evaluate(() => {
      const main = document.querySelector(".panel").getBoundingClientRect();
      const menu = document.querySelector(".menu").getBoundingClientRect();
      return { top: menu.top - main.top, bottom: main.bottom - menu.bottom };
    });
    assert.ok(inside.top >= 6, `the menu's top ${inside.top}px below the page's`);
    assert.ok(inside.bottom > 0, "the menu stays above the footer's top");
    assert.ok((await height()) > before, "the page grew");
    // The stack's height animates: the panel follows it to its end.
    const followed = () =>
      page.waitForFunction(() => {
        const sent = window.__calls.filter((c) => c.name === "resize_panel").at(-1)?.args.height;
        return !document.querySelector(".stack[style*=height]") || sent === Math.ceil(document.querySelector(".panel").getBoundingClientRect().height);
      });
    await page.waitForTimeout(250);
    await followed();
    await page.keyboard.press("Escape");
    await assertClosed(page);
    await page.waitForTimeout(250);
    await followed();
    assert.equal(await height(), before);
    await assertClean(page, problems);
  });

  test("at rest: the note, the button reading Keep awake, the menu in order, and a pick starts that length", async () => {
    const { page, problems } = await openFooter(awake());
    assert.equal(await page.locator(".footer__note").getAttribute("data-alert"), "false");
    assert.equal(await cup(page).getAttribute("data-state"), "none");
    assert.equal(await cup(page).getAttribute("title"), "Keep this computer awake");
    assert.equal(await cup(page).getAttribute("aria-haspopup"), "menu");
    assert.equal((await cup(page).textContent()).trim(), "Keep awake");
    assert.equal(await page.locator(".footer__count").count(), 0);
    // The footer is the main view's last line.
    assert.equal(await page.evaluate(() => document.querySelector(".root").lastElementChild.className.split(" ")[0]), "footer");

    await openMenu(page);
    assert.equal(await page.locator(".menu__head > span").first().textContent(), "Keep awake for");
    assert.equal(await page.locator(".menu__head .info").getAttribute("aria-label"), "Works when plugged in or above 10% battery.");
    assert.equal(await page.locator(".menu__note").count(), 0);
    assert.equal(await page.locator(".menu__item--lead").count(), 0);
    assert.deepEqual(await page.locator(".menu__item").allTextContents(), ["15 minutes", "30 minutes", "1 hour", "2 hours", "4 hours", "Indefinitely"]);
    for (const button of await page.locator(".menu__item").all()) assert.equal(await button.isEnabled(), true);

    for (const [label, seconds] of [["15 minutes", 900], ["4 hours", 14400], ["Indefinitely", null]]) {
      if (!(await page.locator(".menu").count())) await openMenu(page);
      await item(page, label).click();
      await assertClosed(page);
      assert.deepEqual((await invoked(page, "awake_start")).at(-1), { seconds }, label);
    }
    assert.equal((await invoked(page, "awake_start")).length, 3);
    await assertClean(page, problems);
    await page.close();
  });

  test("running offers Pause and Turn off; paused offers Resume", async () => {
    const cases = [
      [awake({ active: true, since: Date.now() }), "running", "Pause", "awake_pause"],
      [awake({ active: true, paused: true, frozen: 61_000 }), "paused", "Resume", "awake_resume"],
    ];
    for (const [record, state, lead, command] of cases) {
      const { page, problems } = await openFooter(record);
      await page.locator(`.footer__cup[data-state="${state}"]`).waitFor();
      await openMenu(page);
      assert.deepEqual(await page.locator(".menu__item--lead").allTextContents(), [lead, "Turn off"], state);
      assert.equal(await page.locator(".menu__rule").count(), 2, state);
      await item(page, lead).click();
      await assertClosed(page);
      await openMenu(page);
      await item(page, "Turn off").click();
      await assertClosed(page);
      assert.deepEqual(await invoked(page, command), [{}], state);
      assert.deepEqual(await invoked(page, "awake_stop"), [{}], state);
      assert.deepEqual(await invoked(page, "awake_start"), [], state);
      await assertClean(page, problems);
      await page.close();
    }
  });

  test("on a low battery every duration and Resume are disabled, and the note says why", async () => {
    const note = "8% battery · Connect a charger to enable";
    const low = { available: false, power: { pluggedIn: false, batteryPercent: 8 } };
    for (const [record, leads] of [[awake(low), []], [awake({ ...low, active: true, paused: true, frozen: 5000 }), [["Resume", false], ["Turn off", true]]]]) {
      const { page, problems } = await openFooter(record);
      await page.locator(`.footer__cup[title="${note}"]`).waitFor();
      await openMenu(page);
      assert.equal(await page.locator(".menu__note").textContent(), note);
      const durations = page.locator(".menu__item:not(.menu__item--lead)");
      assert.equal(await durations.count(), 6);
      for (const button of await durations.all()) assert.equal(await button.isDisabled(), true, await button.textContent());
      for (const [label, enabled] of leads) assert.equal(await item(page, label).isEnabled(), enabled, label);
      await item(page, "15 minutes").click({ force: true });
      await frames(page);
      assert.deepEqual(await invoked(page, "awake_start"), []);
      await assertClean(page, problems);
      await page.close();
    }
  });

  test("running with the lid refused warns in the menu; the heat note sits in the tip on its own line", async () => {
    const { page, problems } = await openFooter(awake({ active: true, since: Date.now(), lid: "refused", lidOffered: true }));
    await page.locator('.footer__cup[data-state="running"]').waitFor();
    await openMenu(page);
    assert.equal(await page.locator(".menu__note").textContent(), "Closing the lid will still sleep this Mac · Reinstall Vemlo to fix");
    const heat = "Stays awake with the lid closed, so it can get hot in a bag for long periods.";
    assert.equal(await page.locator(".menu__head .info").getAttribute("aria-label"), `Works when plugged in or above 10% battery. ${heat}`);
    assert.equal(await page.locator(".info__tip .menu__heat").textContent(), heat);
    assert.equal(await page.locator(".menu__heat").evaluate((e) => getComputedStyle(e).display), "block");

    // The tip opens under the pointer and closes when it leaves; an Escape meanwhile closes only
    // the tip, the next one the menu.
    const info = page.locator(".menu__head .info");
    assert.equal(await info.getAttribute("data-open"), "false");
    await info.hover();
    await page.locator('.info[data-open="true"] .info__tip').waitFor({ state: "visible" });
    await page.mouse.move(40, 40);
    await page.locator('.info[data-open="false"]').waitFor();
    await info.hover();
    await page.locator('.info[data-open="true"]').waitFor();
    await page.keyboard.press("Escape");
    await page.locator('.info[data-open="false"]').waitFor();
    assert.equal(await page.locator(".menu").count(), 1, "the menu stays");
    await page.keyboard.press("Escape");
    await assertClosed(page);
    await frames(page);
    assert.deepEqual(await invoked(page, "hide_panel"), []);
    await assertClean(page, problems);
    await page.close();
  });

  test("Escape closes only the menu, the next one hides the panel; the scrim and focus loss close it too", async () => {
    const { page, problems } = await openFooter(awake());
    await openMenu(page);
    await page.keyboard.press("Escape");
    await assertClosed(page);
    await frames(page);
    assert.deepEqual(await invoked(page, "hide_panel"), []);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "hide_panel"));

    await openMenu(page);
    await page.locator(".footer__scrim").click({ position: { x: 10, y: 10 } });
    await assertClosed(page);

    await openMenu(page);
    await page.evaluate(() => window.__deliver("window://focus", { focused: true }));
    await frames(page);
    assert.equal(await page.locator(".menu").count(), 1, "gaining the focus keeps it open");
    await page.evaluate(() => window.__deliver("window://focus", { focused: false }));
    await assertClosed(page);

    // The button toggles.
    await openMenu(page);
    await cup(page).click();
    await assertClosed(page);
    assert.deepEqual(await invoked(page, "hide_panel"), [{}]);
    await assertClean(page, problems);
    await page.close();
  });

  test("Quit invokes quit_app", async () => {
    const { page, problems } = await openFooter(awake());
    await page.locator(".footer__quit").filter({ hasText: /^Quit$/ }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "quit_app"));
    assert.deepEqual(await invoked(page, "quit_app"), [{}]);
    await assertClean(page, problems);
    await page.close();
  });

  test("the daemon's note turns the alert colour while it is down", async () => {
    const { page, problems } = await openFooter(awake());
    await page.evaluate(() => window.__deliver("daemon://health", { state: "down", reason: "not running" }));
    const note = page.locator('.footer__note[data-alert="true"]');
    await note.filter({ hasText: "not running" }).waitFor();
    // Past the colour's transition.
    await page.waitForFunction(() => getComputedStyle(document.querySelector(".footer__note")).color === "rgb(255, 95, 82)");
    await assertClean(page, problems);
    await page.close();
  });

  test("an awake://state event updates the button; the clock ticks each second only while running", async (t) => {
    // A browser of its own: the installed clock holds for the whole context.
    const own = await launch();
    t.after(() => own.close());
    const { page, problems } = await openFooter(awake(), { clock: Date.UTC(2026, 5, 1, 9), context: own.context });
    const count = page.locator(".footer__count");
    assert.equal(await cup(page).getAttribute("data-state"), "none");

    const now = await page.evaluate(() => Date.now());
    await deliver(page, awake({ active: true, until: now + 4 * 3600_000 }));
    await page.locator('.footer__cup[data-state="running"]').waitFor();
    assert.equal(await count.textContent(), "4:00:00");
    assert.equal(await page.locator(".footer__cup .cup path").count(), 3, "steam while running");
    await page.clock.runFor(1000);
    await count.filter({ hasText: "3:59:59" }).waitFor();
    await page.clock.runFor(2000);
    await count.filter({ hasText: "3:59:57" }).waitFor();

    await deliver(page, awake({ active: true, paused: true, frozen: 61_000 }));
    await page.locator('.footer__cup[data-state="paused"]').waitFor();
    assert.equal(await count.textContent(), "01:01");
    assert.equal(await page.locator(".footer__cup .cup path").count(), 2, "no steam while paused");
    // While paused the frozen time stands.
    await page.clock.runFor(5000);
    assert.equal(await count.textContent(), "01:01");

    const since = (await page.evaluate(() => Date.now())) - 3600_000;
    await deliver(page, awake({ active: true, since }));
    await count.filter({ hasText: "1:00:00" }).waitFor();
    await page.clock.runFor(1000);
    await count.filter({ hasText: "1:00:01" }).waitFor();

    await deliver(page, awake());
    await page.locator('.footer__cup[data-state="none"]').waitFor();
    assert.equal(await count.count(), 0);
    await assertClean(page, problems);
    await page.close();
  });

  test("screenshot: the menu open while running", async () => {
    const { page, problems } = await openFooter(awake({ active: true, since: Date.now() - 754_000, lidOffered: true }));
    await page.locator('.footer__cup[data-state="running"]').waitFor();
    await openMenu(page);
    await page.mouse.move(300, 40);
    await page.evaluate(() => document.fonts.ready);
    // Past the scrim's fade.
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, "panel-keep-awake-menu.png") });
    await assertClean(page, problems);
    await page.close();
  });
});

describe("chat", () => {
  const shell = bridge({ label: "chat", answers: {} });
  // Nothing listens on the discard port: the page waits for a daemon that does not come.
  const host = (extra = {}) => [desktopGlobal, { daemon: NO_DAEMON, ...extra, titlebar: TITLEBAR }];
  const waiting = (page) => page.getByText("Waiting for Vemlo to come up.", { exact: true }).waitFor();

  test("loads at / and at /chat/abc through the fallback, and waits for the daemon", async () => {
    const { page, problems } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/`);
    await waiting(page);
    assert.equal(await page.getByRole("heading", { name: "Starting Vemlo…" }).count(), 1);

    await page.goto(`${server.origin}/chat/abc`);
    await waiting(page);
    assert.equal(new URL(page.url()).pathname, "/chat/abc");
    assert.equal(await page.getByText("Not found").count(), 0);
    // The start-up screen sets no mono text: ask for the face, as a code block would.
    await page.evaluate(() => document.fonts.load("16px 'Geist Mono'"));
    assert.equal(await fontsLoaded(page, ["Geist", "Geist Mono"]), true);
    assert.deepEqual(await calls(page, "invoke"), [], "the chat page calls no program command");
    await assertClean(page, problems);
    await page.close();
  });

  test("shows the start-up problem when the app hands one over", async () => {
    const problem = "couldn't start vemlo: No such file or directory";
    const { page, problems } = await open(browser.context, CHAT, ...shell, host({ problem }));
    await page.goto(`${server.origin}/`);
    await page.getByRole("heading", { name: "Vemlo couldn't start" }).waitFor();
    await page.locator(".error").filter({ hasText: problem }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("vemlo:open with a path navigates in place; anything else is ignored", async () => {
    const { page, problems } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/chat/abc`);
    await waiting(page);
    await page.evaluate(() => (window.__sameDocument = true));

    const ignored = await page.evaluate(() => {
      const results = [];
      for (const detail of ["chat/nope", 7, null]) {
        const event = new CustomEvent("vemlo:open", { detail, cancelable: true });
        window.dispatchEvent(event);
        results.push(event.defaultPrevented);
      }
      return results;
    });
    assert.deepEqual(ignored, [false, false, false]);
    assert.equal(new URL(page.url()).pathname, "/chat/abc");

    const prevented = await page.evaluate(() => {
      const event = new CustomEvent("vemlo:open", { detail: "/chat/xyz", cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    await page.waitForURL((url) => url.pathname === "/chat/xyz");
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "navigated without a reload");

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("vemlo:open", { detail: "/" })));
    await page.waitForURL((url) => url.pathname === "/");
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("the policy blocks an inline script while inline styles apply", async () => {
    const { page } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/`);
    await waiting(page);
    const result = await tryInline(page);
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"), JSON.stringify(result.violations));
    assert.equal(result.color, "rgb(1, 2, 3)");
    assert.equal(result.background, "rgb(4, 5, 6)");
    await page.close();
  });
});

describe("both pages", () => {
  // The shared design tokens, read through a probe element so that the values compare as computed.
  const probe = (page) =>
    page.evaluate(() => {
      const element = document.createElement("div");
      element.style.cssText = [
        "color: var(--signal)",
        "background-color: var(--panel)",
        "border-top: var(--hairline) solid var(--rule)",
        "font-family: var(--font-mono)",
        "font-size: var(--fs-chip)",
        "letter-spacing: var(--tracking-chip)",
        "transition: color var(--dur-push) var(--ease-push), opacity var(--dur-state)",
      ].join(";");
      // The chat page zooms its whole document; the probe undoes that, so hairlines compare whole.
      element.style.zoom = String(1 / (Number(getComputedStyle(document.documentElement).zoom) || 1));
      document.body.append(element);
      const style = getComputedStyle(element);
      const seen = {
        scheme: getComputedStyle(document.documentElement).colorScheme,
        color: style.color,
        background: style.backgroundColor,
        border: `${style.borderTopWidth} ${style.borderTopColor}`,
        font: style.fontFamily,
        size: style.fontSize,
        tracking: style.letterSpacing,
        durations: style.transitionDuration,
        easing: style.transitionTimingFunction,
      };
      element.remove();
      return seen;
    });

  const pages = [
    ["panel", PANEL, "/panel/index.html", ".footer__note", bridge({ label: "panel", answers: quiet({ state: "starting" }) })],
    ["chat", CHAT, "/", ".startup__heading", [...bridge({ label: "chat", answers: {} }), [desktopGlobal, { daemon: NO_DAEMON, titlebar: TITLEBAR }]]],
  ];
  for (const [name, size, path, ready, init] of pages) {
    test(`the ${name} page draws with the shared tokens, and reduced motion stops the motion`, async () => {
      for (const [motion, durations] of [["no-preference", "0.18s, 0.14s"], ["reduce", "0s, 0s"]]) {
        const { page, problems } = await open(browser.context, size, ...init);
        await page.emulateMedia({ reducedMotion: motion });
        await page.goto(server.origin + path);
        await page.locator(ready).waitFor();
        assert.deepEqual(await probe(page), {
          scheme: "dark",
          color: "rgb(247, 255, 97)",
          background: "rgb(22, 22, 22)",
          border: "1px rgba(255, 255, 255, 0.1)",
          font: '"Geist Mono", ui-monospace, "SF Mono", Menlo, monospace',
          size: "10px",
          tracking: "0.3px",
          durations,
          easing: "cubic-bezier(0.32, 0.72, 0, 1), ease",
        }, `${name}, ${motion}`);
        await assertClean(page, problems);
        await page.close();
      }
    });
  }
});
