// tools/fake-vemlo for the page tests: on a port of its own, answering CORS for the page server's
// origin, steered through its control paths.
import { spawn } from "node:child_process";
import { after } from "node:test";
import { join } from "node:path";
import { REPO } from "./browser.mjs";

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
