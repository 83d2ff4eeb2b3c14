// @vitest-environment jsdom
import { beforeEach, describe, expect, test, vi } from "vitest";
import { toasts } from "$lib/app/toasts.svelte";
import { copy, COPY_FAILED, writeClipboard } from "./copy";

const accept = () => vi.fn(async () => {});
const refuse = () => vi.fn(async () => Promise.reject(new DOMException("denied", "NotAllowedError")));

function page(command: boolean | "throws") {
  const doc = document;
  const execCommand = vi.fn(() => {
    if (command === "throws") throw new Error("no copy command");
    // What is copied is what the hidden box holds while selected.
    const area = doc.activeElement as HTMLTextAreaElement | null;
    copied = area?.value ?? null;
    return command;
  });
  let copied: string | null = null;
  Object.defineProperty(doc, "execCommand", { configurable: true, value: execCommand });
  return { doc, execCommand, copied: () => copied };
}

beforeEach(() => {
  toasts.list.length = 0;
});

describe("writeClipboard", () => {
  test.each([
    ["the clipboard accepts", accept, false, true, false],
    ["the clipboard refuses, the copy command works", refuse, true, true, true],
    ["both refuse", refuse, false, false, true],
    ["the copy command throws", refuse, "throws" as const, false, true],
    ["no clipboard interface, the copy command works", null, true, true, true],
  ])("%s", async (_, clipboard, command, done, fellBack) => {
    const writeText = clipboard?.();
    const { doc, execCommand } = page(command);
    const before = document.createElement("button");
    document.body.append(before);
    before.focus();
    const result = await writeClipboard("did:key:abc", { clipboard: writeText ? { writeText } : null, document: doc });
    expect(result).toBe(done);
    expect(execCommand).toHaveBeenCalledTimes(fellBack ? 1 : 0);
    // The hidden box is gone and the focus back where it was.
    expect(document.querySelector("textarea")).toBeNull();
    expect(document.activeElement).toBe(before);
    before.remove();
  });

  test("the copy command copies the text itself", async () => {
    const { doc, copied } = page(true);
    vi.spyOn(HTMLTextAreaElement.prototype, "select").mockImplementation(function (this: HTMLTextAreaElement) {
      this.focus();
    });
    await writeClipboard("the code", { clipboard: null, document: doc });
    expect(copied()).toBe("the code");
    vi.restoreAllMocks();
  });
});

test.each([
  [accept, "Copied"],
  [refuse, COPY_FAILED],
])("copy tells Copied only after the write worked", async (clipboard, told) => {
  const { doc } = page(false);
  const writeText = clipboard();
  const copying = copy("x", { clipboard: { writeText }, document: doc });
  expect(toasts.list).toEqual([]);
  await copying;
  expect(toasts.list.map((toast) => toast.text)).toEqual([told]);
});
