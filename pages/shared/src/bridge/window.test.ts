import { afterEach, describe, expect, test } from "vitest";
import { OUTSIDE } from "./bridge";
import { fakeShell, settle, type FakeShell } from "./fake-shell";
import {
  closeWindow,
  isFullscreen,
  isMaximized,
  minimizeWindow,
  onFocusChanged,
  onResized,
  startDragging,
  startResizeDragging,
  toggleMaximize,
} from "./window";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

describe("window operations", () => {
  // [call, operation, its arguments, the shell's answer, what the page gets]
  const cases: Array<[() => Promise<unknown>, string, unknown, unknown, unknown]> = [
    [isMaximized, "window:is_maximized", undefined, true, true],
    [isMaximized, "window:is_maximized", undefined, false, false],
    [isMaximized, "window:is_maximized", undefined, "true", false],
    [isFullscreen, "window:is_fullscreen", undefined, true, true],
    [isFullscreen, "window:is_fullscreen", undefined, null, false],
    [toggleMaximize, "window:toggle_maximize", undefined, null, undefined],
    [startDragging, "window:start_dragging", undefined, null, undefined],
    [() => startResizeDragging("SouthEast"), "window:start_resize_dragging", { direction: "SouthEast" }, null, undefined],
    [closeWindow, "window:close", undefined, null, undefined],
    [minimizeWindow, "window:minimize", undefined, null, undefined],
  ];

  test("each goes out under its operation name and its answer is read as documented", async () => {
    shell = fakeShell({ label: "chat" });
    for (const [call, name, args, answer, want] of cases) {
      const result = call();
      shell.answer(name, answer);
      expect(await result, `${name} answered ${JSON.stringify(answer)}`).toBe(want);
      expect(shell.calls.at(-1)).toEqual({ kind: "op", name, args });
    }
    expect(shell.calls.every((c) => c.kind === "op")).toBe(true);
  });

  test("a refused operation rejects with the shell's sentence", async () => {
    shell = fakeShell({ label: "chat" });
    const drag = startDragging();
    shell.reject("window:start_dragging", "no pointer to drag with");
    await expect(drag).rejects.toBe("no pointer to drag with");
  });

  test("outside the app every operation rejects with the outside sentence", async () => {
    for (const [call] of cases) await expect(call()).rejects.toBe(OUTSIDE);
  });
});

describe("window notifications", () => {
  test("onFocusChanged follows window://focus only, read as booleans, until stopped", async () => {
    shell = fakeShell();
    const seen: boolean[] = [];
    const subscribed = onFocusChanged((focused) => seen.push(focused));
    shell.confirm("window://focus");
    const stop = await subscribed;
    for (const payload of [{ focused: false }, { focused: true }, { focused: "yes" }, null]) {
      shell.deliver("window://focus", payload);
    }
    shell.deliver("window://resized", { width: 1, height: 2 });
    stop();
    shell.deliver("window://focus", { focused: true });
    expect(seen).toEqual([false, true, false, false]);
    expect(shell.calls.map((c) => `${c.kind} ${c.name}`)).toEqual(["listen window://focus", "unlisten window://focus"]);
  });

  test("onResized follows window://resized until stopped", async () => {
    shell = fakeShell({ label: "chat" });
    const sizes: unknown[] = [];
    const subscribed = onResized((size) => sizes.push(size));
    shell.confirm("window://resized");
    const stop = await subscribed;
    shell.deliver("window://resized", { width: 1100, height: 760 });
    stop();
    shell.deliver("window://resized", { width: 800, height: 480 });
    await settle();
    expect(sizes).toEqual([{ width: 1100, height: 760 }]);
  });
});
