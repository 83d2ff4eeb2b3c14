import { afterEach, describe, expect, test } from "vitest";
import { OUTSIDE, invoke, listen, op, type Bridge } from "./bridge";
import { fakeShell, settle, type FakeShell } from "./fake-shell";

let shell: FakeShell | undefined;
const install = () => (shell = fakeShell());
afterEach(() => shell?.uninstall());

describe("inside the app", () => {
  test("commands and operations go out in order with their arguments and resolve with the answer", async () => {
    const shell = install();
    const resized = invoke("resize_panel", { height: 212 });
    const health = invoke("daemon_health");
    const maximized = op("window:is_maximized");
    shell.answer("daemon_health", { state: "up", version: "0.9.1" });
    shell.answer("window:is_maximized", true);
    shell.answer("resize_panel", null);
    await expect(resized).resolves.toBeNull();
    await expect(health).resolves.toEqual({ state: "up", version: "0.9.1" });
    await expect(maximized).resolves.toBe(true);
    expect(shell.calls).toEqual([
      { kind: "invoke", name: "resize_panel", args: { height: 212 } },
      { kind: "invoke", name: "daemon_health", args: undefined },
      { kind: "op", name: "window:is_maximized", args: undefined },
    ]);
  });

  test("a refusal reaches the caller as the shell's sentence, unchanged", async () => {
    const shell = install();
    const command = invoke("inference_set", { on: true });
    const operation = op("window:title");
    shell.reject("inference_set", "a start or stop is already in flight");
    shell.reject("window:title", "window:title not allowed on window chat");
    await expect(command).rejects.toBe("a start or stop is already in flight");
    await expect(operation).rejects.toBe("window:title not allowed on window chat");
  });

  test("a bridge that throws instead of rejecting still reaches the caller as a rejection", async () => {
    const broken: Bridge = {
      label: "panel",
      invoke: () => {
        throw "invoke broke";
      },
      op: () => {
        throw "op broke";
      },
      listen: () => {
        throw "listen broke";
      },
      emit: () => Promise.resolve(),
    };
    Object.defineProperty(globalThis, "__VEMLO_SHELL__", { value: broken, configurable: true });
    try {
      await expect(invoke("panel_ready")).rejects.toBe("invoke broke");
      await expect(op("window:close")).rejects.toBe("op broke");
      await expect(listen("daemon://health", () => {})).rejects.toBe("listen broke");
    } finally {
      delete (globalThis as { __VEMLO_SHELL__?: Bridge }).__VEMLO_SHELL__;
    }
  });

  test("listen hands each payload over and resolves with a stop once the subscription holds", async () => {
    const shell = install();
    const seen: unknown[] = [];
    let stop: (() => void) | undefined;
    void listen("daemon://health", (payload) => seen.push(payload)).then((s) => (stop = s));
    await settle();
    expect(stop).toBeUndefined();
    shell.confirm("daemon://health");
    await settle();
    shell.deliver("daemon://health", { state: "starting" });
    stop?.();
    shell.deliver("daemon://health", { state: "down", reason: "not running" });
    expect(seen).toEqual([{ state: "starting" }]);
    expect(shell.calls.map((c) => `${c.kind} ${c.name}`)).toEqual(["listen daemon://health", "unlisten daemon://health"]);
  });
});

describe("in a plain browser", () => {
  test("calls reject with the outside sentence; listens resolve with a stop that does nothing", async () => {
    expect(OUTSIDE).toBe("not running inside Vemlo");
    await expect(invoke("daemon_health")).rejects.toBe(OUTSIDE);
    await expect(op("window:is_maximized")).rejects.toBe(OUTSIDE);
    const stop = await listen("daemon://health", () => {});
    expect(stop()).toBeUndefined();
  });

  test("the global is looked up at each call: one that went away is not used", async () => {
    const shell = install();
    const answered = invoke("daemon_health");
    shell.answer("daemon_health", null);
    await expect(answered).resolves.toBeNull();
    shell.uninstall();
    await expect(invoke("daemon_health")).rejects.toBe(OUTSIDE);
    expect(shell.calls).toHaveLength(1);
  });
});
