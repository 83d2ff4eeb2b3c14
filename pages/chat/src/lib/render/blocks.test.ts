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
    ["a streamed delta on the last block", "A\n\nB", "A\n\nB, e", ["B, e"]],
    ["a new block appended", "A\n\nB", "A\n\nB\n\n# C", ["# C"]],
    ["a change in the middle", "A\n\nB\n\nC", "A\n\nX\n\nC", ["X"]],
    ["a 50-block answer growing at its end", fifty, fifty + " *more*", ["Paragraph 49 with **some** text. *more*"]],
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

const CHUNKINGS: number[][] = [[1], [2], [3], [1, 4, 2, 5]];

/** Streams `text` in pieces of the sizes in `sizes`, in turn, and checks every step against a fresh renderer. */
function streamAndCompare(render: (text: string) => string, fresh: () => (text: string) => string, text: string, sizes: number[]): void {
  let end = 0;
  for (let i = 0; end < text.length; i++) {
    end = Math.min(text.length, end + sizes[i % sizes.length]);
    const part = text.slice(0, end);
    expect(render(part), JSON.stringify(part)).toBe(fresh()(part));
  }
}

// Texts whose blocks change with what comes after them: each is streamed a few characters at a
// time, and at every step the streaming renderer must draw what a fresh one draws.
const GROWING: Array<[string, string]> = [
  ["a paragraph that becomes a setext heading", "Intro line\n\nTitle here\n=========\n\nAfter it.\n\nOther\n---\n"],
  ["a list that gains items, a loose item and a continuation", "Steps:\n\n- one\n- two\n\n- three\n\n  still three\n\n1. first\n2. second\n   more\n\nDone."],
  ["a table built row by row", "Before.\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\nAfter."],
  ["fences opened, grown and closed", "Code:\n\n```js\nlet a = 1;\n\nlet b = 2;\n```\n\n~~~\nplain\n~~~\n\n    indented\n\n    more indented\n\nend"],
  ["a block quote with a lazy line", "> quoted\nlazy line\n> back\n\nplain **bold** and `code`"],
  ["a definition after its use, then before another use", "See [the docs][d] and [more][m].\n\n[d]: https://a.example \"A\"\n\nUse [d] again and [m].\n\n[m]: https://m.example\n\nLast [d]."],
  ["raw HTML, a rule and line breaks", "<div>\n<b>raw</b>\n</div>\n\nline one\nline two\n\n***\n\n<span>inline</span> text"],
  ["a list whose last line ends in blanks while it grows", "Notes:\n\n- first item \n- second  \n- third   \n\nAfter the list.\n\n- again \n\nEnd."],
  ["math before the module loads", "Sum $x^2$ here.\n\n$$\n\\frac{a}{b}\n$$\n\nAnd \\(y\\) too."],
];

describe("a text streamed in small pieces", () => {
  test.each(GROWING)("%s draws at every step what a fresh renderer draws", (_name, text) => {
    for (const sizes of CHUNKINGS) streamAndCompare(createBlockRenderer(), createBlockRenderer, text, sizes);
  });

  test("a list ending in blanks, which its source drops, is still lexed again alone", () => {
    const render = createBlockRenderer();
    let text = "Intro.\n\nSecond.\n\n";
    render(text);
    const whole = vi.spyOn(markdown, "lexer");
    for (const piece of ["- one ", "item \n- two ", "more  ", "\n\nAfter ", "it."]) render((text += piece));
    expect(whole).not.toHaveBeenCalled();
  });

  test("a long answer is lexed whole only while it has one block: later pieces lex the last block on", () => {
    const render = createBlockRenderer();
    let text = "";
    const grow = (i: number) => {
      for (const piece of [`Paragraph ${i} `, "with **some** ", "text.\n\n"]) render((text += piece));
    };
    grow(0);
    const whole = vi.spyOn(markdown, "lexer");
    for (let i = 1; i < 50; i++) grow(i);
    expect(whole).toHaveBeenCalledTimes(1); // the second paragraph's first piece: the first one still counted as the last
  });

  test.each([
    ["a text that is not the last one extended", "Alpha\n\nBeta\n\nGamma", "Alpha\n\nBeta\n\nDelta"],
    ["a definition arriving at the end", "See [d].\n\nMore text", "See [d].\n\nMore text\n\n[d]: https://d.example"],
    ["a carriage return", "One\n\nTwo", "One\n\nTwo\r\nThree"],
  ])("%s is lexed whole", (_name, previous, next) => {
    const render = createBlockRenderer();
    render(previous);
    const whole = vi.spyOn(markdown, "lexer");
    expect(render(next)).toBe(createBlockRenderer()(next));
    expect(whole).toHaveBeenCalled();
  });
});

// Texts whose endings look plain but are not: a renderer that only lengthened the last paragraph's
// text would draw them wrongly at some step.
const PROSE: Array<[string, string]> = [
  ["plain sentences over two paragraphs", "Some plain words here and more words\n\nAnother paragraph of words 42 and 7"],
  ["a definition completed by a word", "Intro\n\n[x]: abc def\n\nSee [x] now"],
  ["underscores inside and after a word", "a _b_c and _d_ e and snake_case words"],
  ["stars and tildes closed before a word", "**a**b and *c* d and ~~e~~f g"],
  ["web and mail addresses growing", "see www.example.com next and http://a.example/b c and mail me@x.example now"],
  ["entities and raw tags", "AT&T and &amp x and &copy y and <div x and <span>z</span> w"],
  ["code spans and brackets", "use `a b` c and [link](http://a.example) d and [ref] e"],
  ["line breaks, trailing spaces and indented lines", "one two  \n  three four\n     five six \nseven"],
  ["a paragraph that turns into a heading or a list", "Title words\n===\n\n1 2 3\n\n1. item one\n2. item two"],
  ["letters of other scripts and digits", "Grüße an alle 東京 ３ and ٣ plus Ωmega 𝐀 bold"],
];

describe("plain words at a paragraph's end", () => {
  test.each(PROSE)("%s: every step draws what a fresh renderer draws", (_name, text) => {
    for (const sizes of CHUNKINGS) streamAndCompare(createBlockRenderer(), createBlockRenderer, text, sizes);
  });

  test("lengthen the paragraph without converting it again", () => {
    const render = createBlockRenderer();
    let text = "Intro.\n\nSome words";
    render(text);
    const parse = vi.spyOn(markdown, "parser");
    for (const piece of [" more", " words", "42", " and", " ", "so", " on"]) render((text += piece));
    expect(parse).not.toHaveBeenCalled();
    const grown = render(text);
    // A piece that is not plain converts the paragraph as before.
    const after = render(text + ".");
    expect(parse).toHaveBeenCalledTimes(1);
    expect(grown).toBe(createBlockRenderer()(text));
    expect(after).toBe(createBlockRenderer()(text + "."));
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

test("with math loaded, words after a formula or a dollar still draw what a fresh renderer draws", async () => {
  const { loadMath } = await import("./markdown");
  expect(await loadMath()).toBe(true);
  const text = "Cost $x$2 and $x$ y and \\(a\\)b then $5 or $ 6 z\n\n$$\nx^2\n$$\n\nAfter $y$ words and more";
  for (const sizes of CHUNKINGS) streamAndCompare(createBlockRenderer(), createBlockRenderer, text, sizes);
});
