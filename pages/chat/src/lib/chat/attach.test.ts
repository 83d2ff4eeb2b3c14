// @vitest-environment jsdom
import { describe, expect, test } from "vitest";
import { followBottom, openWhen } from "./attach";

describe("openWhen", () => {
  test("opens at creation when the flag is on; the reader's toggle stands until the flag changes", () => {
    const details = document.createElement("details");
    openWhen(true)(details);
    expect(details.open).toBe(true);
    details.open = false; // the reader closes it
    openWhen(true)(details); // run again for another change: the flag is still on
    expect(details.open).toBe(false);
    openWhen(false)(details);
    expect(details.open).toBe(false);
    details.open = true; // the reader opens it
    openWhen(false)(details);
    expect(details.open).toBe(true);
    openWhen(true)(details);
    expect(details.open).toBe(true);
    openWhen(false)(details);
    expect(details.open).toBe(false);
  });

  test("a flag off at creation leaves the block closed", () => {
    const details = document.createElement("details");
    openWhen(false)(details);
    expect(details.open).toBe(false);
  });
});

/** A box 100 px high over `height` px of content, scrolled to `top`. */
function box(height: number) {
  const node = document.createElement("p");
  let scrollHeight = height;
  Object.defineProperty(node, "scrollHeight", { get: () => scrollHeight });
  Object.defineProperty(node, "clientHeight", { get: () => 100 });
  return {
    node,
    grow: (by: number) => (scrollHeight += by),
    scroll(top: number) {
      node.scrollTop = top;
      node.dispatchEvent(new Event("scroll"));
    },
  };
}

const tick = () =>
  new Promise<void>((resolve) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => resolve()) : queueMicrotask(resolve)));

describe("followBottom", () => {
  test("keeps the box at its end as the text grows, until the reader scrolls more than 24 px away", async () => {
    const { node, grow, scroll } = box(500);
    let detach = followBottom("a")(node);
    await tick();
    expect(node.scrollTop).toBe(500);

    // 20 px above the end still counts as at the end.
    scroll(380);
    detach?.();
    grow(100);
    detach = followBottom("ab")(node);
    await tick();
    expect(node.scrollTop).toBe(600);

    // 30 px away: the reader is reading, the box stays put.
    scroll(470);
    detach?.();
    grow(100);
    detach = followBottom("abc")(node);
    await tick();
    expect(node.scrollTop).toBe(470);

    // Back at the end: following again.
    scroll(600);
    detach?.();
    grow(100);
    detach = followBottom("abcd")(node);
    await tick();
    expect(node.scrollTop).toBe(800);
    detach?.();
  });

  test("a removed attachment no longer scrolls", async () => {
    const { node } = box(500);
    const detach = followBottom("a")(node);
    detach?.();
    await tick();
    expect(node.scrollTop).toBe(0);
  });
});
