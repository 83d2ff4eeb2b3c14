// @vitest-environment jsdom
// MarkdownView in a DOM: safe output, copying code, math arriving on first need, and streaming
// that leaves finished blocks' elements in place.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { toasts } from "$lib/app/toasts.svelte";
import MarkdownView from "./MarkdownView.svelte";
import { mathReady } from "./markdown";

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
const props = $state({ text: "" });

beforeEach(() => {
  target = document.body.appendChild(document.createElement("div"));
  toasts.list.length = 0;
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.restoreAllMocks();
});

function show(text: string): HTMLElement {
  props.text = text;
  view ??= mount(MarkdownView, { target, props });
  flushSync();
  return target.querySelector(".md")!;
}

const settle = () => vi.waitFor(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("MarkdownView", () => {
  test("shows the text's Markdown in a div of class md, raw HTML as text", () => {
    const md = show("# Title\n\nhello <b>there</b> and **bold**");
    expect(md.querySelector("h1")?.textContent).toBe("Title");
    expect(md.querySelector("b")).toBeNull();
    expect(md.querySelector("strong")?.textContent).toBe("bold");
    expect(md.textContent).toContain("hello <b>there</b>");
  });

  test("Copy copies exactly the code, without its header, and says Copied", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    const md = show("Before\n\n```python\nprint('hi')\nx = 1\n```");
    md.querySelector<HTMLButtonElement>("[data-copy]")!.click();
    await vi.waitFor(() => expect(toasts.list.map((toast) => toast.text)).toEqual(["Copied"]));
    expect(writeText).toHaveBeenCalledWith("print('hi')\nx = 1");
    vi.unstubAllGlobals();
  });

  test("a refused clipboard shows no toast", async () => {
    const writeText = vi.fn(() => Promise.reject(new Error("denied")));
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    show("```\ncode\n```").querySelector<HTMLButtonElement>("[data-copy]")!.click();
    await settle();
    expect(writeText).toHaveBeenCalledOnce();
    expect(toasts.list).toEqual([]);
    vi.unstubAllGlobals();
  });

  test("a streamed delta replaces the last block only; earlier blocks keep their elements", () => {
    const md = show("First paragraph.\n\nSecond");
    const first = md.querySelector("p");
    show("First paragraph.\n\nSecond and more");
    expect(md.querySelector("p")).toBe(first);
    expect(md.querySelectorAll("p")[1].textContent).toBe("Second and more");
  });

  test("text without a dollar sign or TeX bracket never loads the math module", async () => {
    show("Costs 5 dollars, or [a link](https://e.example).");
    await settle();
    expect(mathReady()).toBe(false);
  });

  test("math shows as text first, then typeset once the math module has loaded, without a change of text", async () => {
    const md = show("Energy:\n\n$$\nE = mc^2\n$$\n");
    expect(md.querySelector(".math")).toBeNull();
    expect(md.textContent).toContain("$$");
    await vi.waitFor(() => expect(md.querySelector(".math .katex-display")).not.toBeNull());
    expect(md.textContent).not.toContain("$$");
  });
});
