// @vitest-environment jsdom
// The block cache: which blocks are converted again when the text changes.
import { afterEach, describe, expect, test, vi } from "vitest";
import { createBlockRenderer } from "./blocks";
import { markdown } from "./markdown";

afterEach(() => vi.restoreAllMocks());

/** The raw source of each block converted while rendering `next` after `previous`. */
function convertedAfter(previous: string, next: string): string[] {
  const render = createBlockRenderer();
  render(previous);
  const parse = vi.spyOn(markdown, "parser");
  render(next);
  return parse.mock.calls.map(([tokens]) => tokens.map((token) => token.raw.trim()).join(""));
}

const fifty = Array.from({ length: 50 }, (_, i) => `Paragraph ${i} with **some** text.`).join("\n\n");

describe("createBlockRenderer", () => {
  test.each([
    ["the same text again", "A\n\nB", "A\n\nB", []],
    ["a streamed delta on the last block", "A\n\nB", "A\n\nBe", ["Be"]],
    ["a new block appended", "A\n\nB", "A\n\nB\n\n# C", ["# C"]],
    ["a change in the middle", "A\n\nB\n\nC", "A\n\nX\n\nC", ["X"]],
    ["a 50-block answer growing at its end", fifty, fifty + " more", ["Paragraph 49 with **some** text. more"]],
    ["a growing fence", "A\n\n```js\nlet a", "A\n\n```js\nlet a = 1", ["```js\nlet a = 1"]],
    ["a repeated block converted once", "A", "A\n\nB\n\nB", ["B"]],
    [
      "a changed link definition elsewhere",
      "see [docs][d]\n\nplain\n\n[d]: https://a.example",
      "see [docs][d]\n\nplain\n\n[d]: https://b.example",
      ["see [docs][d]"],
    ],
  ])("%s", (_name, previous, next, converted) => {
    expect(convertedAfter(previous, next)).toEqual(converted);
  });

  test("a block's link follows its definition when that changes elsewhere", () => {
    const render = createBlockRenderer();
    expect(render("see [docs][d]\n\n[d]: https://a.example")).toContain('href="https://a.example"');
    expect(render("see [docs][d]\n\n[d]: https://b.example")).toContain('href="https://b.example"');
    expect(render("see [docs][d]")).toBe("<p>see [docs][d]</p>");
  });

  test("only the last conversion's blocks stay cached", () => {
    const render = createBlockRenderer();
    render("A\n\nB");
    render("C");
    const parse = vi.spyOn(markdown, "parser");
    render("A\n\nC");
    expect(parse).toHaveBeenCalledTimes(1);
  });

  test("each view keeps its own cache", () => {
    const one = createBlockRenderer();
    const two = createBlockRenderer();
    one("A\n\nB");
    const parse = vi.spyOn(markdown, "parser");
    two("A\n\nB");
    expect(parse).toHaveBeenCalledTimes(2);
  });
});

// Last: loading math changes the shared converter for the rest of this file.
test("a cache filled before math loaded is dropped once it has", async () => {
  const render = createBlockRenderer();
  const text = "Intro\n\n$$\nx^2\n$$\n";
  expect(render(text)).not.toContain("katex");
  const { loadMath } = await import("./markdown");
  expect(await loadMath()).toBe(true);
  const parse = vi.spyOn(markdown, "parser");
  expect(render(text)).toContain('<div class="math">');
  expect(parse).toHaveBeenCalledTimes(2);
});
