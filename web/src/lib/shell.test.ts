import { afterEach, describe, expect, test } from "vitest";
import {
  DEFAULT_DAEMON,
  OUTSIDE,
  closeWindow,
  desktop,
  followOpen,
  isFullscreen,
  isMaximized,
  listen,
  minimizeWindow,
  onResized,
  op,
  startDragging,
  startResizeDragging,
  toggleMaximize,
  type Bridge,
  type Stop,
} from "./shell";

type Host = { __VEMLO_DESKTOP__?: unknown; __VEMLO_SHELL__?: Bridge };
const host = globalThis as Host;

// Records every call; operations answer from `answers`, listens confirm at once.
function installShell(answers: Record<string, unknown> = {}) {
  const calls: Array<[string, string, unknown?]> = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const bridge: Bridge = {
    label: "chat",
    invoke: (command, args) => {
      calls.push(["invoke", command, args]);
      return Promise.resolve(null);
    },
    op: (operation, args) => {
      calls.push(["op", operation, args]);
      return operation in answers ? Promise.resolve(answers[operation]) : Promise.reject(`${operation} refused`);
    },
    listen: (event, handler) => {
      calls.push(["listen", event]);
      handlers.set(event, handler);
      return Promise.resolve<Stop>(() => {
        calls.push(["stop", event]);
        handlers.delete(event);
      });
    },
    emit: () => Promise.resolve(),
  };
  host.__VEMLO_SHELL__ = Object.freeze(bridge);
  return { calls, deliver: (event: string, payload: unknown) => handlers.get(event)?.(payload) };
}

afterEach(() => {
  delete host.__VEMLO_DESKTOP__;
  delete host.__VEMLO_SHELL__;
});

describe("desktop()", () => {
  test("reads what the app set, problem and title bar included", () => {
    const titlebar = { left: [], lights: 84, right: [] };
    host.__VEMLO_DESKTOP__ = { daemon: "http://127.0.0.1:1729", problem: "vemlo not found", titlebar };
    expect(desktop()).toEqual({ daemon: "http://127.0.0.1:1729", problem: "vemlo not found", titlebar });
  });

  test("falls back to the local daemon when there is no host, or no usable address", () => {
    for (const value of [undefined, null, {}, { daemon: "" }, { daemon: 1729 }, "nonsense"]) {
      host.__VEMLO_DESKTOP__ = value;
      expect(desktop(), JSON.stringify(value)).toEqual({ daemon: DEFAULT_DAEMON });
    }
    expect(DEFAULT_DAEMON).toBe("http://127.0.0.1:1729");
  });
});

describe("vemlo:open", () => {
  const cases: Array<[unknown, string | null]> = [
    ["/chat/xyz", "/chat/xyz"],
    ["/", "/"],
    ["/models", "/models"],
    ["chat/xyz", null],
    ["", null],
    [42, null],
    [null, null],
    [undefined, null],
    [{ path: "/chat/xyz" }, null],
  ];

  test("a path starting with / is navigated to and its default prevented; anything else is left alone", () => {
    const target = new EventTarget();
    const went: string[] = [];
    const stop = followOpen((path) => went.push(path), target);
    for (const [detail, want] of cases) {
      const event = new CustomEvent("vemlo:open", { detail, cancelable: true });
      target.dispatchEvent(event);
      expect(event.defaultPrevented, JSON.stringify(detail)).toBe(want !== null);
    }
    expect(went).toEqual(cases.flatMap(([, want]) => (want === null ? [] : [want])));
    stop();
    target.dispatchEvent(new CustomEvent("vemlo:open", { detail: "/chat/late", cancelable: true }));
    expect(went).not.toContain("/chat/late");
  });
});

describe("window operations", () => {
  test("each goes out under its operation name and its answer is read as documented", async () => {
    const { calls } = installShell({
      "window:is_maximized": true,
      "window:is_fullscreen": false,
      "window:toggle_maximize": null,
      "window:start_dragging": null,
      "window:start_resize_dragging": null,
      "window:close": null,
      "window:minimize": null,
    });
    expect(await isMaximized()).toBe(true);
    expect(await isFullscreen()).toBe(false);
    expect(await toggleMaximize()).toBeUndefined();
    await startDragging();
    await startResizeDragging("SouthEast");
    await closeWindow();
    await minimizeWindow();
    expect(calls).toEqual([
      ["op", "window:is_maximized", undefined],
      ["op", "window:is_fullscreen", undefined],
      ["op", "window:toggle_maximize", undefined],
      ["op", "window:start_dragging", undefined],
      ["op", "window:start_resize_dragging", { direction: "SouthEast" }],
      ["op", "window:close", undefined],
      ["op", "window:minimize", undefined],
    ]);
  });

  test("a refused operation rejects with the shell's sentence; the page calls no command", async () => {
    const { calls } = installShell({});
    await expect(isMaximized()).rejects.toBe("window:is_maximized refused");
    await expect(op("window:set_title", { title: "x" })).rejects.toBe("window:set_title refused");
    expect(calls.some(([kind]) => kind === "invoke")).toBe(false);
  });

  test("onResized follows window://resized until stopped", async () => {
    const { calls, deliver } = installShell();
    const sizes: unknown[] = [];
    const stop = await onResized((size) => sizes.push(size));
    deliver("window://resized", { width: 1100, height: 760 });
    stop();
    deliver("window://resized", { width: 800, height: 480 });
    expect(sizes).toEqual([{ width: 1100, height: 760 }]);
    expect(calls).toEqual([["listen", "window://resized"], ["stop", "window://resized"]]);
  });

  test("outside the app operations reject with the outside sentence and listens do nothing", async () => {
    await expect(op("window:is_maximized")).rejects.toBe(OUTSIDE);
    await expect(isFullscreen()).rejects.toBe("not running inside Vemlo");
    const stop = await listen("window://resized", () => {});
    expect(stop()).toBeUndefined();
  });
});
