// The page's one Markdown converter. Model text is never trusted: raw HTML is shown as text, only
// allow-listed targets become links, images are never fetched, and code is highlighted (or
// escaped) here rather than by anything in the text.
import hljs from "highlight.js";
import { Marked, type Tokens } from "marked";
import { escapeHtml, safeUrl } from "./text";

// Past this a code block is shown escaped and uncoloured: highlighting a huge paste on every
// streamed delta would freeze the page.
export const HIGHLIGHT_LIMIT = 50_000;

function anchor(href: string, inner: string): string {
  // A fragment stays in the page; everything else opens in the system's browser, with no referrer.
  const outside = href.startsWith("#") ? "" : ' target="_blank"';
  return `<a href="${escapeHtml(href)}"${outside} rel="noreferrer">${inner}</a>`;
}

export function highlight(body: string, language: string): string {
  if (language !== "" && body.length <= HIGHLIGHT_LIMIT && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(body, { language, ignoreIllegals: true }).value;
    } catch {
      // A grammar that fails falls back to plain text below.
    }
  }
  return escapeHtml(body);
}

// marked tries each block rule at the start of every block, and in WebKit's JavaScriptCore some
// of those expressions run over the rest of the text before they fail: lexing a long reply cost
// several microseconds a character. Each gate looks at the block's first lines only and skips its
// rule (undefined) where the rule cannot match; elsewhere marked's own rule decides (false).

function firstLine(src: string, from = 0): string {
  const end = src.indexOf("\n", from);
  return src.slice(from, end < 0 ? src.length : end);
}

const SETEXT_UNDERLINE = /^ {0,3}(?:=+|-+)[ \t]*$/;
const BLANK = /^[ \t]*$/;

/** Whether a "===" or "---" line comes under the first line before a blank line ends the block. */
export function setextAhead(src: string): boolean {
  for (let at = src.indexOf("\n"); at >= 0; at = src.indexOf("\n", at + 1)) {
    const line = firstLine(src, at + 1);
    if (SETEXT_UNDERLINE.test(line)) return true;
    if (BLANK.test(line)) return false;
  }
  return false;
}

const gate = (could: (src: string) => boolean) => (src: string) => (could(src) ? false : undefined);

export const blockGates = {
  lheading: gate(setextAhead),
  hr: gate((src) => /^ {0,3}(?:(?:-[ \t]*){3,}|(?:_[ \t]*){3,}|(?:\*[ \t]*){3,})$/.test(firstLine(src))),
  heading: gate((src) => /^ {0,3}#/.test(firstLine(src))),
  html: gate((src) => /^ {0,3}</.test(firstLine(src))),
  blockquote: gate((src) => /^ {0,3}>/.test(firstLine(src))),
  list: gate((src) => /^ {0,3}(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/.test(firstLine(src))),
  table: gate((src) => {
    const end = src.indexOf("\n");
    return end >= 0 && /^ {0,3}(?:\| *)?:?-/.test(firstLine(src, end + 1));
  }),
};

export const markdown = new Marked({
  gfm: true,
  breaks: true,
  tokenizer: blockGates,
  renderer: {
    html({ text, block }: Tokens.HTML | Tokens.Tag) {
      // A block keeps its lines, as a paragraph's lines are kept (breaks).
      return block ? `<p>${escapeHtml(text.trim()).replace(/\n/g, "<br>")}</p>\n` : escapeHtml(text);
    },
    link({ href, tokens }: Tokens.Link) {
      const inner = this.parser.parseInline(tokens);
      const target = safeUrl(href);
      return target === undefined ? inner : anchor(target, inner);
    },
    image({ href, text }: Tokens.Image) {
      const target = safeUrl(href);
      if (target === undefined) return escapeHtml(text);
      return anchor(target, escapeHtml(text === "" ? target : text));
    },
    code({ text, lang }: Tokens.Code) {
      const language = (lang ?? "").trim().split(/\s+/)[0].toLowerCase();
      const label = escapeHtml(language === "" ? "text" : language);
      return (
        `<div class="code"><div class="code-head"><span>${label}</span>` +
        `<button type="button" data-copy>Copy</button></div>` +
        `<pre><code>${highlight(text, language)}</code></pre></div>\n`
      );
    },
  },
});

// Raised once, when the math extensions join the converter: every cache filled before is stale.
export let mathVersion = 0;

let mathLoad: Promise<boolean> | undefined;

/** Loads the math module once; every caller shares that load. Answers whether math is ready. */
export function loadMath(): Promise<boolean> {
  mathLoad ??= import("./math").then(
    ({ math }) => {
      markdown.use(math);
      mathVersion++;
      return true;
    },
    // A failed load is not retried: texts keep their dollar signs for the page's life.
    () => false,
  );
  return mathLoad;
}

export function mathReady(): boolean {
  return mathVersion > 0;
}
