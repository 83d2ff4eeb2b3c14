// @vitest-environment jsdom
// The thread in a DOM without layout: what Retry sends, and when new turns move the view. The
// following itself, which needs layout, is tested in the browser (tests/pages/chat-thread).
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { settings } from "$lib/settings/settings.svelte";
import Thread, { TURNS_A_STEP } from "./Thread.svelte";
import type { Turn } from "./turns";

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
let shown = $state.raw<{ turns: Turn[]; onretry?: (text: string) => unknown }>({ turns: [] });
const props = {
  get turns() {
    return shown.turns;
  },
  get onretry() {
    return shown.onretry;
  },
};

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  settings.followReply = true;
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
});

function show(turns: Turn[], onretry?: (text: string) => unknown): HTMLElement {
  shown = { turns, onretry };
  view ??= mount(Thread, { target, props });
  flushSync();
  return target;
}

const user = (text: string): Turn => ({ role: "user", text, state: "done" });
const failed = (error = "The model ran out of memory"): Turn => ({ role: "assistant", text: "", state: "failed", error });
const done = (text: string): Turn => ({ role: "assistant", text, state: "done" });

describe("Thread", () => {
  test("a scroller with role log holds the thread, one turn each, in order", () => {
    const root = show([user("one"), done("two"), user("three")]);
    const scroller = root.querySelector('.scroller[role="log"]')!;
    const thread = scroller.querySelector(":scope > .thread")!;
    expect([...thread.children].map((element) => element.className.split(" ")[0])).toEqual(["ask", "reply", "ask"]);
  });

  test("Retry sends the message before the failed reply, or an empty text when there is none", () => {
    const onretry = vi.fn();
    const root = show([failed("first"), user("Plan a trip"), failed("second"), done("fine"), failed("third")], onretry);
    const buttons = root.querySelectorAll<HTMLButtonElement>(".reply .error button.plate");
    expect(buttons).toHaveLength(3);
    buttons.forEach((button) => button.click());
    expect(onretry.mock.calls).toEqual([[""], ["Plan a trip"], [""]]);
  });

  test("without onretry no reply offers Retry", () => {
    const root = show([user("Plan a trip"), failed()]);
    expect(root.querySelector(".reply .error")?.textContent?.trim()).toBe("The model ran out of memory");
    expect(root.querySelector("button.plate")).toBeNull();
  });

  test.each([
    [true, 900],
    [false, 0],
  ])("with followReply %s a new turn moves the view to %i", (on, top) => {
    settings.followReply = on;
    const root = show([user("one"), done("two")]);
    const scroller = root.querySelector<HTMLElement>(".scroller")!;
    Object.defineProperty(scroller, "scrollHeight", { get: () => 900 });
    scroller.scrollTop = 0;
    show([user("one"), done("two"), user("three")]);
    expect(scroller.scrollTop).toBe(top);
  });

  test("a turn replaced in place, as a reply that has ended, leaves the view where it is", () => {
    const turns = [user("one"), done("two")];
    const root = show(turns);
    const scroller = root.querySelector<HTMLElement>(".scroller")!;
    Object.defineProperty(scroller, "scrollHeight", { get: () => 900 });
    scroller.scrollTop = 0;
    show([turns[0], { ...turns[1] }]);
    expect(scroller.scrollTop).toBe(0);
    expect(root.querySelector(".reply")?.textContent).toContain("two");
  });

  test("switching followReply on brings the end in view", () => {
    settings.followReply = false;
    const root = show([user("one"), done("two")]);
    const scroller = root.querySelector<HTMLElement>(".scroller")!;
    Object.defineProperty(scroller, "scrollHeight", { get: () => 700 });
    settings.followReply = true;
    flushSync();
    expect(scroller.scrollTop).toBe(700);
  });

  test("keys that move up in the thread let go of following", () => {
    const root = show([user("one"), done("two")]);
    const scroller = root.querySelector<HTMLElement>(".scroller")!;
    expect(root.querySelector(".down")).toBeNull();
    scroller.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true }));
    flushSync();
    expect(root.querySelector(".down")).toBeNull();
    scroller.dispatchEvent(new KeyboardEvent("keydown", { key: "PageUp", bubbles: true }));
    flushSync();
    const down = root.querySelector<HTMLButtonElement>("button.down.plaquet")!;
    expect(down.getAttribute("aria-label")).toBe("Scroll to the bottom");
    down.click();
    flushSync();
    expect(root.querySelector(".down")).toBeNull();
  });

  // Without layout the view is always at the top, so the older turns are all drawn, a step at a
  // time; letting them go again at the end needs layout (tests/pages/chat-thread).
  // Each step waits for a timer: a busy machine takes a while over the five of them.
  test("a long chat draws its newest turns first and older ones while the view is near the top, each once and in order", { timeout: 30_000 }, async () => {
    const onretry = vi.fn();
    const turns = Array.from({ length: 130 }, (_, i): Turn => (i % 2 === 0 ? user(`ask ${i}`) : i === 1 ? failed() : done(`answer ${i}`)));
    const root = show(turns, onretry);
    const thread = root.querySelector(".thread")!;
    const texts = () => [...thread.children].map((turn) => turn.textContent?.trim().split(/\s+/).slice(0, 2).join(" "));
    const words = (turn: Turn) => (turn.text || (turn as { error?: string }).error || "").split(/\s+/).slice(0, 2).join(" ");
    expect(texts()).toEqual(turns.slice(-TURNS_A_STEP).map(words));
    await vi.waitFor(() => expect(thread.children).toHaveLength(130), { timeout: 10_000 });
    expect(texts()).toEqual(turns.map(words));
    // The oldest reply, drawn last, still retries the message before it.
    root.querySelector<HTMLButtonElement>(".reply .error button.plate")!.click();
    expect(onretry).toHaveBeenCalledWith("ask 0");
    // A new exchange is drawn at once; a shorter chat shown instead starts over.
    show([...turns, user("one more")]);
    expect(thread.children).toHaveLength(131);
    show(turns.slice(0, 40));
    expect(thread.children).toHaveLength(TURNS_A_STEP);
    await vi.waitFor(() => expect(thread.children).toHaveLength(40), { timeout: 10_000 });
  });
});
