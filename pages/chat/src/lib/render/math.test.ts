// The math delimiters through the page's own converter once math has loaded.
import { beforeAll, describe, expect, test } from "vitest";
import { loadMath, markdown } from "./markdown";
import { renderTex, TEX_LIMIT } from "./math";

beforeAll(async () => {
  expect(await loadMath()).toBe(true);
});

const html = (text: string) => markdown.parse(text) as string;
const formulas = (out: string) => (out.match(/class="katex"/g) ?? []).length;

describe("inline math", () => {
  test.each([
    ["a $x^2$ b", 1],
    ["$x$ and $y$", 2],
    ["\\(x\\)", 1],
    ["\\(a \\) b\\)", 1],
    ["$5 and $6", 0],
    ["$ x$", 0],
    ["$x $", 0],
    ["$x$5", 0],
    ["$a\nb$", 0],
    ["\\(a\nb\\)", 0],
    ["$a\\$b$", 1],
    ["costs $$", 0],
  ])("%j makes %i formula(s)", (text, count) => {
    const out = html(text);
    expect(formulas(out)).toBe(count);
    expect(out).not.toContain('class="math"');
  });

  test("a price stays text with its dollar signs", () => {
    expect(html("$5 and $6")).toBe("<p>$5 and $6</p>\n");
  });
});

describe("display math", () => {
  test.each([
    ["$$\nx^2\n$$\n", 1],
    ["$$x^2$$", 1],
    ["\\[\na+b\n\\]", 1],
    ["text\n\n$$\n\\sum_i i\n$$\n\nmore", 1],
    ["$$a$$ trailing words", 0],
  ])("%j makes %i display block(s)", (text, count) => {
    const out = html(text);
    expect((out.match(/<div class="math">/g) ?? []).length).toBe(count);
    if (count > 0) expect(out).toContain("katex-display");
  });
});

describe("renderTex", () => {
  test("bad TeX is shown in place as an error, not thrown", () => {
    const out = renderTex("\\frac{", false);
    expect(out).toContain("katex-error");
  });

  test("TeX past the size cap is shown as its escaped source", () => {
    const tex = "<x>" + "a".repeat(TEX_LIMIT);
    expect(renderTex(tex, true)).toBe(`<code>&#60;x&#62;${"a".repeat(TEX_LIMIT)}</code>`);
  });

  test("untrusted commands never become links or data attributes", () => {
    for (const tex of ["\\href{javascript:alert(1)}{x}", "\\url{javascript:alert(1)}", "\\htmlData{onclick=alert(1)}{x}", "\\includegraphics{https://x.example/a.png}"]) {
      const out = renderTex(tex, false);
      expect(out).not.toMatch(/<a\b|href=|data-onclick|<img/);
    }
  });
});
