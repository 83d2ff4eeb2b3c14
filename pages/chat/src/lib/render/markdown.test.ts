// The converter skips block rules that cannot match where a block starts; skipping must never
// change what the text lexes to.
import { Marked } from "marked";
import { describe, expect, test } from "vitest";
import { markdown, setextAhead } from "./markdown";

const plain = new Marked({ gfm: true, breaks: true });

const TEXTS: Array<[string, string]> = [
  ["setext headings after several lines, with spaces and tabs", "one\ntwo\n  ===  \n\nthree\n---\t\nfour\n\n   ===\n"],
  ["an underline after a blank line is not one", "text\n\n===\n\nmore\n \n---"],
  ["rules of every kind, and near misses", "***\n- - -\n_ _ _\n--\n**bold**\n* * x\n   ---\n    ---\n\n___\t\n"],
  ["headings and their near misses", "# one\n   ### two ###\n#no space\n    # code\n####### seven\n#"],
  ["quotes, indented and lazy", "> a\nlazy\n   > b\n    > code\n>\n\n>no space"],
  ["lists of every marker", "- a\n* b\n+ c\n1. d\n2) e\n1234567890. too long\n-no space\n-\n  - nested\n\n10) ten"],
  ["tables with and without pipes, and ones that are not", "a | b\n--|--\n1 | 2\n\n| x |\n|:-:|\n| y |\n\nno table\n| - |\n\nh\n   |---|\nc"],
  ["raw HTML blocks and inline", "<div>\nblock\n</div>\n\n   <!-- c -->\n\n<span>inline</span> and <b>bold</b>\n\n<script>\nx\n</script>"],
  ["a paragraph interrupted by each block", "p\n# h\np\n> q\np\n- l\np\n```\nf\n```\np\n<div>\np\n***\np\n| a | b |\n|---|---|"],
  ["definitions, fences and indented code", "[d]: https://a.example \"t\"\n\n```js\nlet a\n```\n\n~~~\nb\n~~~\n\n    code\n\nuse [d]"],
  ["nothing but blanks and odd characters", "\n\n \t\n\u00a0\n===\n\u00a0\n---\n"],
];

describe("the lexing gates", () => {
  test.each(TEXTS)("%s: the same tokens as marked alone, whole and at every prefix", (_name, text) => {
    for (let end = 1; end <= text.length; end++) {
      const part = text.slice(0, end);
      expect(markdown.lexer(part), JSON.stringify(part)).toEqual(plain.lexer(part));
    }
  });

  test.each([
    ["Title\n====", true],
    ["Title\nmore\n  ---  \nafter", true],
    ["Title\n\n===", false],
    ["Title\n \t\n---", false],
    ["Title\n=== x", false],
    ["Title", false],
    ["===\nText", false],
  ])("setextAhead(%j) is %s", (src, expected) => {
    expect(setextAhead(src)).toBe(expected);
  });
});
