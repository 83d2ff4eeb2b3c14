// Debian's Chromium driven by playwright-core; never a downloaded browser. Each launch gets a
// new, empty profile folder, removed when the browser closes.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { serve } from "./server.mjs";

export const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
export const ARTIFACTS = join(REPO, "artifacts");

// One server of both built pages and one browser for a test file: `ready` gets them before the
// first test; both end after the last.
export function usePages(ready) {
  let server;
  let browser;
  before(async () => {
    server = await serve({ panel: join(REPO, "pages", "panel", "dist"), web: join(REPO, "pages", "chat", process.env.VEMLO_CHAT_OUT || "build") });
    browser = await launch();
    mkdirSync(ARTIFACTS, { recursive: true });
    ready(server, browser);
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
}

export const CHROMIUM = "/usr/bin/chromium";

const ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "vemlo-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens a page that records what the content security policy blocks (event and console) and
 * any page error. `init` scripts ([function, argument] or [source]) run in order before the
 * page's own, like the app's injected script and globals.
 */
export async function open(context, size, ...init) {
  const page = await context.newPage();
  await page.setViewportSize(size);
  page.setDefaultTimeout(10_000);
  const problems = { console: [], errors: [] };
  page.on("console", (message) => {
    if (/Content.Security.Policy|Refused to/i.test(message.text())) problems.console.push(message.text());
  });
  page.on("pageerror", (error) => problems.errors.push(String(error)));
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__violations.push({ directive: event.violatedDirective, blocked: event.blockedURI });
    });
  });
  for (const [script, arg] of init) await page.addInitScript(script, arg);
  return { page, problems };
}

// The script the app injects into every page, run here as is.
const INJECT = readFileSync(join(dirname(fileURLToPath(import.meta.url)), "..", "..", "pages", "shared", "src", "bridge", "inject.js"), "utf8");
const TOKEN = "0123456789abcdef0123456789abcdef";

/**
 * What the app gives every page: the real bridge script over a recording fake of the native end.
 * Commands answer from `answers` (null otherwise) or are refused with the sentence in `refuse`;
 * those in `hold` wait until the test calls `window.__held[command](answer)` or
 * `window.__refuse[command](sentence)` (the latest call of that name);
 * `window.__deliver(event, payload)` emits an event.
 */
export function shell({ label, answers, hold = [], refuse = {} }) {
  const script = INJECT.replace(/__LABEL__|__TOKEN__/g, (placeholder) => JSON.stringify(placeholder === "__LABEL__" ? label : TOKEN));
  return [[fakeNative, { answers, hold, refuse, token: TOKEN }], [script]];
}

// Runs in the page, before the bridge script: the native end of its channel.
function fakeNative({ answers, hold, refuse, token }) {
  window.__calls = [];
  window.__held = {};
  window.__refuse = {};
  window.__deliver = (event, payload) => window.__VEMLO_SHELL__.__deliver(event, payload);
  const record = (kind, name, args) => window.__calls.push({ kind, name, args });
  const events = { "event:listen": "listen", "event:unlisten": "unlisten", "event:emit": "emit" };
  const vemlo = {
    postMessage(message) {
      const { kind, name, args, token: carried } = JSON.parse(message);
      if (carried !== token) return Promise.reject(new Error("calls are answered only for the app's own pages"));
      if (kind === "command") {
        record("invoke", name, args);
        if (hold.includes(name)) {
          return new Promise((resolve, reject) => {
            window.__held[name] = (answer) => resolve(JSON.stringify(answer));
            window.__refuse[name] = (sentence) => reject(sentence);
          });
        }
        if (name in refuse) return Promise.reject(refuse[name]);
        return Promise.resolve(JSON.stringify(name in answers ? answers[name] : null));
      }
      if (name in events) {
        record(events[name], args.event, name === "event:emit" ? args.payload : null);
        return Promise.resolve("null");
      }
      record("op", name, args);
      return Promise.resolve(name === "window:is_maximized" || name === "window:is_fullscreen" ? "false" : "null");
    },
  };
  window.webkit = { messageHandlers: { vemlo } };
}

/** The chat window's host global, as the app writes it. */
export function desktopGlobal(value) {
  window.__VEMLO_DESKTOP__ = value;
}

/**
 * Adds an inline script and an inline style to the page: the policy must block the first and
 * let the second apply. Returns what happened.
 */
export async function tryInline(page) {
  return page.evaluate(async () => {
    const before = window.__violations.length;
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.append(script);
    const probe = document.createElement("div");
    probe.setAttribute("style", "color: rgb(1, 2, 3)");
    probe.className = "inline-probe";
    const style = document.createElement("style");
    style.textContent = ".inline-probe { background-color: rgb(4, 5, 6); }";
    document.head.append(style);
    document.body.append(probe);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const computed = getComputedStyle(probe);
    const result = {
      ran: window.__inlineRan === true,
      violations: window.__violations.slice(before),
      color: computed.color,
      background: computed.backgroundColor,
    };
    probe.remove();
    style.remove();
    script.remove();
    return result;
  });
}
