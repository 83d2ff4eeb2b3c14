// @vitest-environment jsdom
// The settings dialog in a DOM: its rows bound to the page's settings, Reset over both tabs, the
// About tab's version read and read again, and closing it.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { DEFAULT_SETTINGS, SETTINGS_KEY, settings } from "./settings.svelte";
import SettingsDialog from "./SettingsDialog.svelte";

// jsdom has the element but not its modal operations.
beforeAll(() => {
  HTMLDialogElement.prototype.showModal = function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close = function (this: HTMLDialogElement) {
    if (!this.hasAttribute("open")) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
});

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
const props = $state({ open: true });

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  settings.reset();
  props.open = true;
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.unstubAllGlobals();
  delete (globalThis as { __VEMLO_DESKTOP__?: unknown }).__VEMLO_DESKTOP__;
});

function show() {
  view = mount(SettingsDialog, {
    target,
    props: {
      get open() {
        return props.open;
      },
      set open(value: boolean) {
        props.open = value;
      },
    },
  });
  flushSync();
  return target.querySelector("dialog")!;
}

const tab = (name: string) => {
  [...target.querySelectorAll<HTMLButtonElement>('[role="tab"]')].find((b) => b.textContent!.trim() === name)!.click();
  flushSync();
};
const button = (name: string) => [...target.querySelectorAll("button")].find((b) => b.textContent!.trim() === name);
const rows = () =>
  [...target.querySelectorAll(".settings__row")].map((row) => [
    row.querySelector(".settings__text > span")!.textContent,
    row.querySelector<HTMLInputElement>('input[role="switch"]')!.checked,
  ]);

describe("rows and Reset", () => {
  test("each tab's rows follow the store, and a switch is stored at once", () => {
    show();
    expect(rows()).toEqual([
      ["Send with Enter", true],
      ["Follow replies", true],
    ]);
    target.querySelector<HTMLInputElement>('.settings__row input[role="switch"]')!.click();
    flushSync();
    expect(settings.sendOnEnter).toBe(false);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).sendOnEnter).toBe(false);
    tab("Display");
    expect(rows()).toEqual([
      ["Expand reasoning automatically", false],
      ["Expand tool details automatically", false],
      ["Format your messages", true],
      ["Expand code blocks", false],
      ["Keep the sidebar open", true],
    ]);
  });

  test("Reset on General puts all seven back, the Display tab's included", () => {
    show();
    for (const [key, on] of Object.entries(DEFAULT_SETTINGS)) (settings as unknown as Record<string, boolean>)[key] = !on;
    flushSync();
    expect(rows()).toEqual([
      ["Send with Enter", false],
      ["Follow replies", false],
    ]);
    button("Reset to defaults")!.click();
    flushSync();
    expect(settings.sidebarOpen).toBe(true);
    expect(settings.fullCode).toBe(false);
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!)).toMatchObject(DEFAULT_SETTINGS);
    expect(rows().every(([, on]) => on === true)).toBe(true);
  });

  test("Reset shows on General and Display only", () => {
    show();
    const shown = ["General", "Display", "Engine", "About"].map((name) => {
      tab(name);
      return button("Reset to defaults") !== undefined;
    });
    expect(shown).toEqual([true, true, false, false]);
  });
});

describe("opening and closing", () => {
  test("Done closes and sets open to false; the tab is kept for the next opening", () => {
    const dialog = show();
    expect(dialog.open).toBe(true);
    tab("Display");
    button("Done")!.click();
    flushSync();
    expect(props.open).toBe(false);
    expect(dialog.open).toBe(false);
    props.open = true;
    flushSync();
    expect(dialog.open).toBe(true);
    expect(target.querySelector('[role="tab"][aria-selected="true"]')!.textContent!.trim()).toBe("Display");
  });

  test("the dialog's own close (Escape) sets open to false", () => {
    const dialog = show();
    dialog.close();
    flushSync();
    expect(props.open).toBe(false);
  });
});

describe("About", () => {
  test("reads the version from the host's daemon, again after an answer that is not one", async () => {
    (globalThis as { __VEMLO_DESKTOP__?: unknown }).__VEMLO_DESKTOP__ = { daemon: "http://127.0.0.1:4321" };
    const answers = ["<html>busy</html>", "1.4.0\n"];
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
      asked.push(String(input));
      return new Response(answers.shift() ?? "9.9.9");
    });
    show();
    tab("About");
    await vi.waitFor(() => expect(asked).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    flushSync();
    expect(target.querySelector(".about__version")).toBeNull();

    tab("General");
    tab("About");
    await vi.waitFor(() => expect(target.querySelector(".about__version")?.textContent).toBe("Version 1.4.0"));
    expect(asked).toEqual(["http://127.0.0.1:4321/", "http://127.0.0.1:4321/"]);

    // Known now: not asked again.
    tab("General");
    tab("About");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(asked).toHaveLength(2);

    const links = [...target.querySelectorAll<HTMLAnchorElement>(".about__link")];
    expect(links.map((a) => [a.textContent!.replace(/\s+/g, " ").trim().split(" ").slice(0, 3).join(" "), a.target, a.rel])).toEqual([
      ["Read the docs", "_blank", "noreferrer"],
      ["Report an issue", "_blank", "noreferrer"],
    ]);
  });

  test("without a host daemon nothing is asked", async () => {
    const fetcher = vi.fn();
    vi.stubGlobal("fetch", fetcher);
    show();
    tab("About");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fetcher).not.toHaveBeenCalled();
    expect(target.querySelector(".about__version")).toBeNull();
  });
});
