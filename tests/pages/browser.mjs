// Debian's Chromium driven by playwright-core; never a downloaded browser. Each launch gets a
// new, empty profile folder, removed when the browser closes.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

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
 * any page error. `init` scripts run before the page's own, like the app's injected globals.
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

/**
 * What the app injects for every page: a frozen bridge global, here recording each call.
 * Commands answer from `answers` (null otherwise); those in `hold` wait until the test calls
 * `window.__held[command](answer)`.
 */
export function fakeShell({ label, answers, hold = [] }) {
  window.__calls = [];
  window.__held = {};
  const handlers = new Map();
  window.__deliver = (event, payload) => {
    for (const handler of handlers.get(event) ?? []) handler(payload);
  };
  const record = (kind, name, args) => window.__calls.push({ kind, name, args: args ?? null });
  Object.defineProperty(window, "__VEMLO_SHELL__", {
    value: Object.freeze({
      label,
      invoke(command, args) {
        record("invoke", command, args);
        if (hold.includes(command)) return new Promise((resolve) => (window.__held[command] = resolve));
        return command in answers ? Promise.resolve(answers[command]) : Promise.resolve(null);
      },
      op(operation, args) {
        record("op", operation, args);
        return Promise.resolve(operation === "window:is_maximized" || operation === "window:is_fullscreen" ? false : null);
      },
      listen(event, handler) {
        record("listen", event);
        handlers.set(event, [...(handlers.get(event) ?? []), handler]);
        return Promise.resolve(() => {
          record("unlisten", event);
          handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
        });
      },
      emit(event, payload) {
        record("emit", event, payload);
        return Promise.resolve();
      },
    }),
  });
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
