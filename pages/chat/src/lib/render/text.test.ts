import { describe, expect, test } from "vitest";
import { escapeHtml, looksLikeMath, safeUrl } from "./text";

describe("escapeHtml", () => {
  test("replaces the five markup characters with decimal references and nothing else", () => {
    expect(escapeHtml(`<a href="x" title='y'>&amp;</a> é`)).toBe("&#60;a href=&#34;x&#34; title=&#39;y&#39;&#62;&#38;amp;&#60;/a&#62; é");
  });
});

describe("safeUrl", () => {
  test.each([
    ["https://example.com/a?b=c", true],
    ["http://example.com", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["MailTo:ada@example.com", true],
    ["#section", true],
    ["javascript:alert(1)", false],
    ["JaVaScRiPt:alert(1)", false],
    [" javascript:alert(1)", false],
    ["\u0001javascript:alert(1)", false],
    ["jav&#x61;script:alert(1)", false],
    ["java\tscript:alert(1)", false],
    ["data:text/html,<script>alert(1)</script>", false],
    ["vbscript:msgbox(1)", false],
    ["//evil.example/x", false],
    ["/relative/path", false],
    ["file:///etc/passwd", false],
    ["httpx://example.com", false],
    ["", false],
  ])("%j allowed: %s", (target, allowed) => {
    expect(safeUrl(target)).toBe(allowed ? target : undefined);
  });

  test("answers nothing for what is not text", () => {
    expect(safeUrl(undefined)).toBeUndefined();
    expect(safeUrl(null)).toBeUndefined();
  });
});

describe("looksLikeMath", () => {
  test.each([
    ["$$x^2$$", true],
    ["display \\[ x \\]", true],
    ["inline \\( x \\)", true],
    ["a $x$ b", true],
    ["$5 and $6", true], // only a hint: the inline rule itself keeps prices as text
    ["$ x$", false],
    ["cost $5\nthen $6", false],
    ["one dollar $", false],
    ["no math at all", false],
    ["\\section{x}", false],
  ])("%j: %s", (text, expected) => {
    expect(looksLikeMath(text)).toBe(expected);
  });
});
