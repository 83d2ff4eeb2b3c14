// @vitest-environment jsdom
// Hostile text through the whole renderer (rules, math, sanitising): nothing that can run,
// load or navigate away may come out.
import { beforeAll, describe, expect, test } from "vitest";
import { createBlockRenderer } from "./blocks";
import { loadMath } from "./markdown";
import { safeUrl } from "./text";
import { XSS_CASES } from "./xss-cases.js";

beforeAll(async () => {
  expect(await loadMath()).toBe(true);
});

const DANGEROUS = "script, iframe, object, embed, frame, frameset, style, link, meta, base, form, img, video, audio, source";

function findings(html: string): string[] {
  const found: string[] = [];
  const holder = document.createElement("div");
  holder.innerHTML = html;
  for (const element of holder.querySelectorAll(DANGEROUS)) found.push(`element ${element.localName}`);
  for (const element of holder.querySelectorAll("*")) {
    for (const { name, value } of element.attributes) {
      if (name.startsWith("on")) found.push(`event attribute ${name} on ${element.localName}`);
      if (["src", "srcset", "action", "formaction", "srcdoc", "data"].includes(name)) found.push(`${name} on ${element.localName}`);
      if ((name === "href" || name === "xlink:href") && safeUrl(value) === undefined) found.push(`href ${value}`);
      if (/javascript:|data:/i.test(value) && name !== "title") found.push(`${name}=${value}`);
    }
  }
  return found;
}

describe("hostile Markdown", () => {
  test.each(XSS_CASES)("$name leaves nothing that runs, loads or navigates away", ({ text }) => {
    const html = createBlockRenderer()(text);
    expect(findings(html)).toEqual([]);
  });

  test("the checker itself catches what it looks for", () => {
    expect(findings('<img src=x onerror="a()"><a href="javascript:b()">x</a>').sort()).toEqual([
      "element img",
      "event attribute onerror on img",
      "href javascript:b()",
      "href=javascript:b()",
      "src on img",
    ]);
  });
});

describe("the renderer rules", () => {
  const render = (text: string) => createBlockRenderer()(text);

  test.each([
    ["a bold tag written as HTML shows as text", "<b>bold</b>", "<p>&lt;b&gt;bold&lt;/b&gt;</p>"],
    ["a raw HTML block shows as text, line by line", "<div>\nhi\n</div>", "<p>&lt;div&gt;<br>hi<br>&lt;/div&gt;</p>"],
    ["a javascript: link shows only its text", "[click](javascript:alert(1))", "<p>click</p>"],
    ["an https link opens outside with no referrer", "[docs](https://example.com/a)", '<p><a href="https://example.com/a" target="_blank" rel="noreferrer">docs</a></p>'],
    ["a fragment link stays in the page", "[up](#top)", '<p><a href="#top" rel="noreferrer">up</a></p>'],
    ["a bare web address becomes a link", "see www.example.com", '<p>see <a href="http://www.example.com" target="_blank" rel="noreferrer">www.example.com</a></p>'],
    ["link text is inline Markdown", "[**bold** text](https://e.example)", '<p><a href="https://e.example" target="_blank" rel="noreferrer"><strong>bold</strong> text</a></p>'],
    ["an image with alt text becomes a link reading it", "![a cat](https://e.example/cat.png)", '<p><a href="https://e.example/cat.png" target="_blank" rel="noreferrer">a cat</a></p>'],
    ["an image without alt text reads its address", "![](https://e.example/cat.png)", '<p><a href="https://e.example/cat.png" target="_blank" rel="noreferrer">https://e.example/cat.png</a></p>'],
    ["an unsafe image shows its alt text only", "![<b>x</b>](javascript:alert(1))", "<p>&lt;b&gt;x&lt;/b&gt;</p>"],
    ["a single line break is kept", "one\ntwo", "<p>one<br>two</p>"],
  ])("%s", (_name, text, expected) => {
    expect(render(text).trim()).toBe(expected);
  });

  test.each([
    ["sql with more words", "```SQL  extra words\nSELECT 1;\n```", "sql", true],
    ["an alias", "```js\nconst a = 1;\n```", "js", true],
    ["an unknown language", "```nosuchlang\n<a> & b\n```", "nosuchlang", false],
    ["no language", "```\n<a> & b\n```", "text", false],
    ["indented code", "    <a> & b", "text", false],
  ])("a fence with %s", (_name, text, label, highlighted) => {
    const holder = document.createElement("div");
    holder.innerHTML = render(text);
    expect(holder.querySelector(".code > .code-head > span")?.textContent).toBe(label);
    const button = holder.querySelector(".code-head > button");
    expect(button?.getAttribute("type")).toBe("button");
    expect(button?.hasAttribute("data-copy")).toBe(true);
    expect(button?.textContent).toBe("Copy");
    const code = holder.querySelector(".code > pre > code")!;
    expect(code.querySelector("[class^=hljs-]") !== null).toBe(highlighted);
    if (!highlighted) expect(code.textContent).toBe("<a> & b");
  });

  test("a huge code block is left uncoloured", () => {
    const body = "const a = 1;\n".repeat(5_000);
    const holder = document.createElement("div");
    holder.innerHTML = render("```js\n" + body + "```");
    expect(holder.querySelector("code [class^=hljs-]")).toBeNull();
    expect(holder.querySelector("code")?.textContent).toBe(body.slice(0, -1));
  });
});
