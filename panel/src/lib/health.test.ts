import { afterEach, expect, test } from "vitest";
import { fakeShell, settle, uninstall } from "./fake-shell";
import { daemonHealth, healthNote, watchHealth, type Health } from "./health.svelte";

afterEach(uninstall);

test("the store starts as starting, takes the snapshot and then the events", async () => {
  const shell = fakeShell();
  shell.install();
  expect(daemonHealth.value).toEqual({ state: "starting" });
  let settled = 0;
  const stop = watchHealth(() => settled++);
  shell.confirm("daemon://health");
  await settle();
  shell.answer("daemon_health", { state: "up", version: "0.9.1" });
  await settle();
  expect(daemonHealth.value).toEqual({ state: "up", version: "0.9.1" });
  expect(settled).toBe(1);
  shell.emit("daemon://health", { state: "down", reason: "not running" });
  expect(daemonHealth.value).toEqual({ state: "down", reason: "not running" });
  stop();
});

test("the status line: version while up, reason while down, Connecting while starting", () => {
  const cases: Array<[Health, string]> = [
    [{ state: "up", version: "0.9.1" }, "0.9.1"],
    [{ state: "down", reason: "not running" }, "not running"],
    [{ state: "starting" }, "Connecting"],
  ];
  for (const [health, note] of cases) expect(healthNote(health)).toBe(note);
});
