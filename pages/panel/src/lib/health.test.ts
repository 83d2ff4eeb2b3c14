import { fakeShell, settle } from "@vemlo/shared/fake-shell";
import { expect, test } from "vitest";
import { daemonHealth } from "./health";

test("the store starts as starting, then follows daemon://health after its daemon_health snapshot", async () => {
  const shell = fakeShell();
  expect(daemonHealth.value).toEqual({ state: "starting" });
  const stop = daemonHealth.watch();
  try {
    expect(shell.calls).toEqual([{ kind: "listen", name: "daemon://health" }]);
    shell.confirm("daemon://health");
    await settle();
    shell.answer("daemon_health", { state: "up", version: "0.9.1" });
    await settle();
    expect(daemonHealth.value).toEqual({ state: "up", version: "0.9.1" });
    expect(daemonHealth.settled).toBe(true);
    shell.deliver("daemon://health", { state: "down", reason: "not running" });
    expect(daemonHealth.value).toEqual({ state: "down", reason: "not running" });
  } finally {
    stop();
    shell.uninstall();
  }
});
