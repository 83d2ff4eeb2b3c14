import { afterEach, describe, expect, test } from "vitest";
import { DEFAULT_DAEMON, desktop, followOpen } from "./host";

type Host = { __VEMLO_DESKTOP__?: unknown };
const host = globalThis as Host;

afterEach(() => {
  delete host.__VEMLO_DESKTOP__;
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
