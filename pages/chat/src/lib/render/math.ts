// The math extensions for the Markdown converter, with KaTeX and its stylesheet (which brings
// KaTeX's fonts). Loaded on first need only: it is the page's largest piece and most chats never
// show a formula.
import katex from "katex";
import "katex/dist/katex.min.css";
import type { TokenizerAndRendererExtension } from "marked";
import { escapeHtml } from "./text";

// Past this a formula is shown as its source: KaTeX's time grows with the input and one pasted
// wall of TeX must not hold the page up while a reply streams.
export const TEX_LIMIT = 4_000;

/** How many formulas keep their HTML: a paragraph converted again while a reply streams renders
 * its earlier formulas again, and math loading converts every view at once. */
export const TEX_KEPT = 512;
const kept = new Map<string, string>();

function typeset(tex: string, display: boolean): string {
  if (tex.length > TEX_LIMIT) return `<code>${escapeHtml(tex)}</code>`;
  try {
    // trust off: no \href, \url, \htmlData, \includegraphics and the like reach the page.
    return katex.renderToString(tex, { displayMode: display, throwOnError: false, output: "html", trust: false, strict: "ignore", maxExpand: 1000 });
  } catch {
    // throwOnError covers parse errors only; anything else is shown as the source.
    return `<code>${escapeHtml(tex)}</code>`;
  }
}

export function renderTex(tex: string, display: boolean): string {
  const key = `${display ? "D" : "I"}${tex}`;
  let html = kept.get(key);
  if (html === undefined) {
    html = typeset(tex, display);
    // The oldest goes first: a Map keeps its keys in the order they were set.
    if (kept.size >= TEX_KEPT) kept.delete(kept.keys().next().value!);
  } else kept.delete(key);
  kept.set(key, html);
  return html;
}

interface MathToken {
  type: string;
  raw: string;
  text: string;
}

// "$$ ... $$" or "\[ ... \]", the shortest such, ending a line or the text.
const BLOCK = /^(?:\$\$([\s\S]+?)\$\$|\\\[([\s\S]+?)\\\])(?:\n|$)/;

export const mathBlock: TokenizerAndRendererExtension = {
  name: "mathBlock",
  level: "block",
  start(src: string) {
    const at = src.search(/\$\$|\\\[/);
    return at < 0 ? undefined : at;
  },
  tokenizer(src: string): MathToken | undefined {
    const match = BLOCK.exec(src);
    if (match) return { type: "mathBlock", raw: match[0], text: match[1] ?? match[2] };
  },
  renderer(token) {
    return `<div class="math">${renderTex((token as MathToken).text, true)}</div>\n`;
  },
};

// "$x$": no blank just inside either dollar and no digit right after the closing one, so prices
// stay text; "\( x \)". Neither crosses a line break.
const INLINE = /^(?:\$(?!\s)((?:\\[^\n]|[^\\$\n])+?)(?<!\s)\$(?!\d)|\\\(((?:\\[^\n]|[^\\\n])+?)\\\))/;

export const mathInline: TokenizerAndRendererExtension = {
  name: "mathInline",
  level: "inline",
  start(src: string) {
    const at = src.search(/\$|\\\(/);
    return at < 0 ? undefined : at;
  },
  tokenizer(src: string): MathToken | undefined {
    const match = INLINE.exec(src);
    if (match) return { type: "mathInline", raw: match[0], text: match[1] ?? match[2] };
  },
  renderer(token) {
    return renderTex((token as MathToken).text, false);
  },
};

export const math = { extensions: [mathBlock, mathInline] };
