// Both built pages in Debian's Chromium, served the way the app serves them, under the app's
// content security policy and with a recording fake of the bridge global.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { desktopGlobal, launch, open, shell as bridge, tryInline } from "./browser.mjs";
import { POLICY, serve } from "./server.mjs";

const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const ARTIFACTS = join(REPO, "artifacts");
const PANEL = { width: 380, height: 170 };
const CHAT = { width: 1100, height: 760 };
const TITLEBAR = { left: [], lights: 84, right: [] };

let server;
let browser;

before(async () => {
  server = await serve({ panel: join(REPO, "panel", "dist"), web: join(REPO, "web", "build") });
  browser = await launch();
  mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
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
  const shell = (answers) => bridge({ label: "panel", answers });

  test("shows the health from the snapshot, then from an event, and reports its first frame once", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "up", version: "0.9.1" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    const note = page.locator(".status__note");
    await note.filter({ hasText: "0.9.1" }).waitFor();
    assert.equal(await page.locator(".masthead__word").textContent(), "Vemlo");
    assert.equal(await page.locator(".panel").getAttribute("data-health"), "up");

    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    const order = await page.evaluate(() =>
      window.__calls.filter((c) => c.name !== "resize_panel").map((c) => `${c.kind} ${c.name}`));
    assert.deepEqual(order.slice(0, 3), ["listen daemon://health", "invoke daemon_health", "invoke panel_ready"]);

    await page.evaluate(() => window.__deliver("daemon://health", { state: "down", reason: "not running" }));
    await note.filter({ hasText: "not running" }).waitFor();
    assert.equal(await page.locator(".panel").getAttribute("data-health"), "down");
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
    const first = await heights();
    assert.equal(first.length, 1);
    assert.ok(Number.isInteger(first[0]) && first[0] > 0, `a whole height: ${first[0]}`);

    // Taller by a fraction of a pixel: one report, rounded up.
    await page.evaluate(() => (document.querySelector(".panel").style.paddingBottom = "20.3px"));
    await page.waitForFunction((n) => window.__calls.filter((c) => c.name === "resize_panel").length > n, first.length);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)))));
    const after = await heights();
    assert.equal(after.length, 2, `one more report: ${after}`);
    assert.ok(Number.isInteger(after[1]) && after[1] - first[0] >= 20 && after[1] - first[0] <= 21, `${after}`);

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "hide_panel"));
    await assertClean(page, problems);
    await page.close();
  });

  test("a snapshot that an event overtook does not replace the event's record", async () => {
    const { page, problems } = await open(browser.context, PANEL, ...bridge({ label: "panel", answers: {}, hold: ["daemon_health"] }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.waitForFunction(() => typeof window.__held.daemon_health === "function");
    await page.evaluate(() => window.__deliver("daemon://health", { state: "down", reason: "not running" }));
    await page.locator(".status__note").filter({ hasText: "not running" }).waitFor();
    await page.evaluate(() => window.__held.daemon_health({ state: "up", version: "0.9.1" }));
    // The first frame is reported all the same, and by then the dropped snapshot would show.
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "panel_ready"));
    assert.equal(await page.locator(".status__note").textContent(), "not running");
    await assertClean(page, problems);
    await page.close();
  });

  test("the policy blocks an inline script while inline styles apply", async () => {
    const { page } = await open(browser.context, PANEL, ...shell({ daemon_health: { state: "starting" } }));
    await page.goto(`${server.origin}/panel/index.html`);
    await page.locator(".status__note").waitFor();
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

describe("chat", () => {
  const shell = bridge({ label: "chat", answers: {} });
  const host = (extra = {}) => [desktopGlobal, { daemon: "http://127.0.0.1:1729", ...extra, titlebar: TITLEBAR }];

  test("loads at / without a problem, and at /chat/abc through the fallback", async () => {
    const { page, problems } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/`);
    await page.locator(".start__word").filter({ hasText: "Vemlo" }).waitFor();
    assert.equal(await page.locator(".start__problem").count(), 0);

    await page.goto(`${server.origin}/chat/abc`);
    await page.locator(".chat__id").filter({ hasText: "abc" }).waitFor();
    assert.equal(await fontsLoaded(page, ["Geist", "Geist Mono"]), true);
    assert.deepEqual(await calls(page, "invoke"), []);
    await assertClean(page, problems);
    await page.close();
  });

  test("shows the start-up problem when the app hands one over", async () => {
    const problem = "couldn't start vemlo: No such file or directory";
    const { page, problems } = await open(browser.context, CHAT, ...shell, host({ problem }));
    await page.goto(`${server.origin}/`);
    await page.locator(".start__problem").filter({ hasText: problem }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("vemlo:open with a path navigates in place; anything else is ignored", async () => {
    const { page, problems } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/chat/abc`);
    await page.locator(".chat__id").filter({ hasText: "abc" }).waitFor();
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

    const prevented = await page.evaluate(() => {
      const event = new CustomEvent("vemlo:open", { detail: "/chat/xyz", cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(prevented, true);
    await page.locator(".chat__id").filter({ hasText: "xyz" }).waitFor();
    assert.equal(new URL(page.url()).pathname, "/chat/xyz");
    assert.equal(await page.evaluate(() => window.__sameDocument), true, "navigated without a reload");

    await page.evaluate(() => window.dispatchEvent(new CustomEvent("vemlo:open", { detail: "/" })));
    await page.locator(".start__word").waitFor();
    assert.equal(await page.evaluate(() => window.__sameDocument), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("the policy blocks an inline script while inline styles apply", async () => {
    const { page } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/`);
    await page.locator(".start__word").waitFor();
    const result = await tryInline(page);
    assert.equal(result.ran, false);
    assert.ok(result.violations.some((v) => v.directive.startsWith("script-src") && v.blocked === "inline"), JSON.stringify(result.violations));
    assert.equal(result.color, "rgb(1, 2, 3)");
    assert.equal(result.background, "rgb(4, 5, 6)");
    await page.close();
  });

  test("screenshot", async () => {
    const { page, problems } = await open(browser.context, CHAT, ...shell, host());
    await page.goto(`${server.origin}/`);
    await page.locator(".start__word").waitFor();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: join(ARTIFACTS, "chat.png") });
    await assertClean(page, problems);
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
    ["panel", PANEL, "/panel/index.html", ".status__note", bridge({ label: "panel", answers: { daemon_health: { state: "starting" } } })],
    ["chat", CHAT, "/", ".start__word", [...bridge({ label: "chat", answers: {} }), [desktopGlobal, { daemon: "http://127.0.0.1:1729", titlebar: TITLEBAR }]]],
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
