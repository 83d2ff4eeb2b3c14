import { describe, expect, test } from "vitest";
import { externalize } from "./externalize-boot.js";

const BOOT = "\n{ const element = document.currentScript.parentElement; }\n";

describe("externalize", () => {
  test("moves inline code into a file named after it, keeping the element's place and attributes", () => {
    const html = `<div style="display: contents"><script nonce="">${BOOT}</script></div>`;
    const { html: out, files } = externalize(html, "/_app/immutable");
    expect(files).toHaveLength(1);
    expect(files[0].code).toBe(BOOT);
    expect(files[0].name).toMatch(/^boot\.[0-9a-f]{12}\.js$/);
    expect(out).toBe(`<div style="display: contents"><script nonce="" src="/_app/immutable/${files[0].name}"></script></div>`);
    expect(externalize(`<script>${BOOT}</script>`, "/x").files[0].name).toBe(files[0].name);
    expect(externalize("<script>other()</script>", "/x").files[0].name).not.toBe(files[0].name);
  });

  test("leaves alone scripts with a src, empty ones and data blocks", () => {
    const html = [
      '<script type="module" src="/a.js"></script>',
      "<script>  \n </script>",
      '<script type="application/json">{"a":1}</script>',
      '<script data-src="x" type="importmap">{}</script>',
    ].join("");
    expect(externalize(html, "/x")).toEqual({ html, files: [] });
  });

  test("moves classic and module code alike", () => {
    const html = '<script type="text/javascript">a()</script><script type="module">b()</script>';
    const { html: out, files } = externalize(html, "/x");
    expect(files.map((f) => f.code)).toEqual(["a()", "b()"]);
    expect(out).not.toMatch(/<script[^>]*>[^<]/);
  });
});
