import { afterEach, describe, expect, test } from "vitest";
import { fakeShell, settle, uninstall } from "./fake-shell";
import { OUTSIDE, invoke, listen, onFocusChanged } from "./shell";

afterEach(uninstall);

describe("inside the app", () => {
  test("invoke hands the command and its arguments over and resolves with the answer", async () => {
    const shell = fakeShell();
    shell.install();
    const answer = invoke("resize_panel", { height: 212 });
    shell.answer("resize_panel", null);
    await expect(answer).resolves.toBeNull();
    const health = invoke("daemon_health");
    shell.answer("daemon_health", { state: "up", version: "0.9.1" });
    await expect(health).resolves.toEqual({ state: "up", version: "0.9.1" });
    expect(shell.calls).toEqual([
      { kind: "invoke", name: "resize_panel", args: { height: 212 } },
      { kind: "invoke", name: "daemon_health", args: undefined },
    ]);
  });

  test("invoke rejects with the command's error sentence, unchanged", async () => {
    const shell = fakeShell();
    shell.install();
    const call = invoke("inference_set", { on: true });
    shell.answer("inference_set", "a start or stop is already in flight", true);
    await expect(call).rejects.toBe("a start or stop is already in flight");
  });

  test("a bridge that throws reaches the caller as a rejection", async () => {
    const shell = fakeShell();
    shell.bridge.invoke = () => {
      throw "bridge broke";
    };
    shell.install();
    await expect(invoke("panel_ready")).rejects.toBe("bridge broke");
  });

  test("onFocusChanged follows window://focus only, as booleans", async () => {
    const shell = fakeShell();
    shell.install();
    const seen: boolean[] = [];
    const subscribed = onFocusChanged((focused) => seen.push(focused));
    shell.confirm("window://focus");
    const stop = await subscribed;
    shell.emit("window://focus", { focused: false });
    shell.emit("window://focus", { focused: true });
    shell.emit("window://resized", { width: 1, height: 2 });
    stop();
    shell.emit("window://focus", { focused: false });
    expect(seen).toEqual([false, true]);
    expect(shell.calls.map((c) => `${c.kind} ${c.name}`)).toEqual(["listen window://focus", "stop window://focus"]);
  });
});

describe("in a plain browser", () => {
  test("invoke rejects with the outside sentence; listen resolves with a stop that does nothing", async () => {
    await expect(invoke("daemon_health")).rejects.toBe(OUTSIDE);
    expect(OUTSIDE).toBe("not running inside Vemlo");
    const stop = await listen("daemon://health", () => {});
    expect(stop()).toBeUndefined();
    const focus = await onFocusChanged(() => {});
    expect(typeof focus).toBe("function");
    await settle();
  });
});
