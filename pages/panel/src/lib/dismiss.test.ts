import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";

// The shell's focus notification, driven by the test.
const focus = vi.hoisted(() => ({ listeners: new Set<(focused: boolean) => void>() }));
vi.mock("./shell", async () => ({
  subscribe: (await import("@vemlo/shared/subscribe")).subscribe,
  onFocusChanged: async (listener: (focused: boolean) => void) => {
    focus.listeners.add(listener);
    return () => focus.listeners.delete(listener);
  },
}));

const dismiss = await import("./dismiss");

// Every layer a test opens is closed after it, so none is left for the next.
const opened: (() => void)[] = [];
function dismissOn(layer: { onblur: () => void; onescape: () => void }) {
  const close = dismiss.dismissOn(layer);
  opened.push(close);
  return close;
}

// A window whose capture listeners run before its bubble listeners, as for a key aimed at the page.
class FakeWindow {
  #listeners: { type: string; listener: (event: Event) => void; capture: boolean }[] = [];
  addEventListener(type: string, listener: (event: Event) => void, capture = false) {
    this.#listeners.push({ type, listener, capture });
  }
  removeEventListener(type: string, listener: (event: Event) => void, capture = false) {
    this.#listeners = this.#listeners.filter((l) => !(l.type === type && l.listener === listener && l.capture === capture));
  }
  dispatchEvent(event: Event) {
    let stopped = false;
    event.stopImmediatePropagation = () => (stopped = true);
    const order = [...this.#listeners.filter((l) => l.capture), ...this.#listeners.filter((l) => !l.capture)];
    for (const { type, listener } of order) {
      if (stopped) break;
      if (type === event.type) listener(event);
    }
    return !event.defaultPrevented;
  }
}

function key(name: string): Event {
  return Object.assign(new Event("keydown", { cancelable: true }), { key: name });
}

describe("dismissOn", () => {
  let page: string[];
  const pageListener = () => page.push("page");

  beforeEach(() => {
    page = [];
    vi.stubGlobal("window", new FakeWindow());
    // The frame's own Escape, listened for in the bubble phase.
    window.addEventListener("keydown", pageListener);
  });
  afterEach(() => {
    for (const close of opened.splice(0)) close();
    focus.listeners.clear();
    vi.unstubAllGlobals();
  });

  function layer(name: string, log: string[]) {
    return { onblur: () => log.push(`${name} blur`), onescape: () => log.push(`${name} escape`) };
  }

  test("Escape closes the layer opened last, one per key, then reaches the page", () => {
    const log: string[] = [];
    const closeMenu = dismissOn(layer("menu", log));
    const closeTip = dismissOn(layer("tip", log));

    const first = key("Escape");
    window.dispatchEvent(first);
    expect(log).toEqual(["tip escape"]);
    expect(first.defaultPrevented).toBe(true);
    expect(page).toEqual([]);

    closeTip();
    window.dispatchEvent(key("Escape"));
    expect(log).toEqual(["tip escape", "menu escape"]);
    expect(page).toEqual([]);

    closeMenu();
    const last = key("Escape");
    window.dispatchEvent(last);
    expect(log).toEqual(["tip escape", "menu escape"]);
    expect(page).toEqual(["page"]);
    expect(last.defaultPrevented).toBe(false);
  });

  test("a layer closed below the top leaves the top in place", () => {
    const log: string[] = [];
    const closeMenu = dismissOn(layer("menu", log));
    dismissOn(layer("tip", log));
    closeMenu();
    closeMenu();
    window.dispatchEvent(key("Escape"));
    expect(log).toEqual(["tip escape"]);
  });

  test("other keys pass through", () => {
    const log: string[] = [];
    dismissOn(layer("menu", log));
    const enter = key("Enter");
    window.dispatchEvent(enter);
    expect(log).toEqual([]);
    expect(page).toEqual(["page"]);
    expect(enter.defaultPrevented).toBe(false);
  });

  test("losing the window focus closes every open layer; gaining it closes none", async () => {
    const log: string[] = [];
    const closeMenu = dismissOn(layer("menu", log));
    dismissOn(layer("tip", log));
    await Promise.resolve();
    for (const listener of [...focus.listeners]) listener(true);
    expect(log).toEqual([]);
    for (const listener of [...focus.listeners]) listener(false);
    expect(log.sort()).toEqual(["menu blur", "tip blur"]);

    closeMenu();
    await Promise.resolve();
    expect(focus.listeners.size).toBe(1);
  });

  test("a layer closed before the focus subscription arrives stops it when it does", async () => {
    focus.listeners.clear();
    const close = dismissOn(layer("menu", []));
    close();
    await Promise.resolve();
    await Promise.resolve();
    expect(focus.listeners.size).toBe(0);
  });
});
