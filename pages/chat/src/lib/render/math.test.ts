// The math delimiters through the page's own converter once math has loaded.
import katex from "katex";
import { beforeAll, describe, expect, test, vi } from "vitest";
import { loadMath, markdown } from "./markdown";
import { renderTex, TEX_KEPT, TEX_LIMIT } from "./math";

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

describe("typesetting is kept per formula", () => {
  test("a paragraph converted again as it streams typesets each formula once", () => {
    const typeset = vi.spyOn(katex, "renderToString");
    try {
      const steps = ["Kept $a_1^2$ then", "Kept $a_1^2$ then $b_", "Kept $a_1^2$ then $b_2$", "Kept $a_1^2$ then $b_2$ and $$a_1^2$$"];
      const outs = steps.map(html);
      const calls = typeset.mock.calls.map(([tex, options]) => `${options?.displayMode ? "display" : "inline"} ${tex}`);
      // "$b_" is no formula yet; the display form of a_1^2 is its own.
      expect(calls).toEqual(["inline a_1^2", "inline b_2", "display a_1^2"]);
      expect(outs.every((out) => out.includes(renderTex("a_1^2", false)))).toBe(true);
      expect(renderTex("a_1^2", true)).not.toBe(renderTex("a_1^2", false));
    } finally {
      typeset.mockRestore();
    }
  });

  test("past the limit the formula used longest ago is typeset again, a recent one is not", () => {
    const many = Array.from({ length: TEX_KEPT + 1 }, (_, i) => `k_{${i}}`);
    for (const tex of many) renderTex(tex, false);
    const typeset = vi.spyOn(katex, "renderToString");
    try {
      renderTex(many.at(-1)!, false);
      expect(typeset).not.toHaveBeenCalled();
      renderTex(many[0], false);
      expect(typeset).toHaveBeenCalledTimes(1);
    } finally {
      typeset.mockRestore();
    }
  });
});
