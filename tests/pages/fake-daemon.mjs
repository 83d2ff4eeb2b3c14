// tools/fake-vemlo for the page tests: on a port of its own, answering CORS for the page server's
// origin, steered through its control paths.
import { spawn } from "node:child_process";
import { after } from "node:test";
import { join } from "node:path";
import { desktopGlobal, open, REPO, shell, usePages } from "./browser.mjs";

/** The chat window's title bar as the app describes it on Linux: no buttons of its own. */
export const TITLEBAR = { left: [], right: [], lights: 84 };

/** A model on the fake's shelf, not downloaded unless `more` says so. */
export const shelfEntry = (id, label, total, more = {}) => ({
  id,
  model: `org/${id}`,
  label,
  default: false,
  current: false,
  download: { state: "none" },
  total,
  on_disk: 0,
  ...more,
});

/** The members of a shelf entry that is wholly on disk. */
export const onDisk = (total) => ({ download: { state: "done", done: total, total }, on_disk: total });

/** Starts the fake; resolves with its base address, `scenario(method, body)`, `state()` and `stop()`. */
export function startFake(origin) {
  const bin = join(REPO, "tools", "fake-vemlo", "fake-vemlo");
  const child = spawn(bin, ["daemon", "start", "--port", "0", "--origin", origin], { stdio: ["ignore", "ignore", "pipe"] });
  const stop = () => {
    if (child.pid > 0 && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  };
  return new Promise((resolve, reject) => {
    let said = "";
    const timer = setTimeout(() => {
      stop();
      reject(new Error(`fake-vemlo did not start: ${said}`));
    }, 10_000);
    child.stderr.on("data", (chunk) => {
      said += chunk;
      const found = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(said);
      if (!found) return;
      clearTimeout(timer);
      const base = found[1];
      resolve({
        base,
        stop,
        async scenario(method, body) {
          const response = await fetch(`${base}/__fake/scenario`, { method, body: JSON.stringify(body) });
          if (response.status !== 200) throw new Error(`scenario refused: ${await response.text()}`);
        },
        async state() {
          return (await fetch(`${base}/__fake/state`)).json();
        },
      });
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`fake-vemlo exited with ${code}: ${said}`));
    });
  });
}

/**
 * One fake for a test file: started by the first test that needs it, once the page server is up
 * (`origin()` is read then), and stopped after the file. `up()` resolves with it.
 */
export function useFake(origin) {
  let starting;
  let fake;
  after(() => fake?.stop());
  return { up: async () => (fake = await (starting ??= startFake(origin()))) };
}

/**
 * The chat page against one fake for a test file: `server` and `browser` (set before the first
 * test), `up()` to start the fake once and `fake` after it, `control(method, body)` to steer it,
 * and `open(path, options)` to open the page as the chat window shows it: `size`, init scripts
 * `before` and `after` the app's own, `daemon` (the fake's address unless given) and
 * `prepare(page)`, run before the page loads.
 */
export function useChatPage() {
  let server;
  let browser;
  let fake;
  usePages((s, b) => {
    server = s;
    browser = b;
  });
  const daemon = useFake(() => server.origin);
  const up = async () => (fake = await daemon.up());
  return {
    get server() {
      return server;
    },
    get browser() {
      return browser;
    },
    get fake() {
      return fake;
    },
    up,
    control: async (method, body) => (await up()).scenario(method, body),
    async open(path = "/", { size = { width: 1100, height: 760 }, before = [], after = [], daemon: base, prepare } = {}) {
      await up();
      const { page, problems } = await open(
        browser.context,
        size,
        ...before,
        ...shell({ label: "chat", answers: {} }),
        [desktopGlobal, { daemon: base ?? fake.base, titlebar: TITLEBAR }],
        ...after,
      );
      await prepare?.(page);
      await page.goto(server.origin + path);
      return { page, problems };
    },
  };
}
