// Converts Markdown block by block and reuses the HTML of blocks whose source has not changed, so
// a streaming reply costs about one block per update however long it grows.
import { Lexer, type Token, type TokensList } from "marked";
import { markdown, mathVersion } from "./markdown";
import { sanitize } from "./sanitize";

type Links = TokensList["links"];

/** A text cut into top-level blocks, with the reference-link definitions found on the way. */
export interface Lexed {
  text: string;
  tokens: Token[];
  links: Links;
  /**
   * How many of the first blocks have, in order, the text's start as their sources: only between
   * two of those can a later text be cut. (A block's source is not always the text: a list drops
   * the blanks at the end of its last line.)
   */
  exact: number;
}

/** How many of `tokens`, from `start` in `text` on, have the text there as their sources. */
function exactCount(tokens: readonly Token[], text: string, start = 0): number {
  let at = start;
  let count = 0;
  for (const token of tokens) {
    if (!text.startsWith(token.raw, at)) break;
    at += token.raw.length;
    count++;
  }
  return count;
}

function lexWhole(text: string): Lexed {
  const tokens = markdown.lexer(text);
  return { text, tokens: [...tokens], links: tokens.links, exact: exactCount(tokens, text) };
}

/**
 * Lexes `text`, reusing `before` when `text` only extends it. Lexing is what a long reply costs
 * per update (the whole text each time, where converting is one block), so only the last block
 * that draws something is lexed again, with all that follows it: more text may still grow it or
 * change its kind (a paragraph becoming a heading or a table, a list gaining an item, a fence
 * closing); the blocks before it are settled. Anything that could reach back (a link definition
 * among the blocks lexed again, before or after; a carriage return) lexes the whole text.
 */
export function lexAppended(before: Lexed | null, text: string): Lexed {
  if (before?.text === text) return before;
  if (before === null || !text.startsWith(before.text) || text.includes("\r")) return lexWhole(text);
  let last = before.tokens.length;
  while (last > 0 && before.tokens[last - 1].type === "space") last--;
  const keep = Math.min(last - 1, before.exact);
  // A definition lexed again may change or vanish, and the blocks above it were lexed with it.
  if (keep <= 0 || before.tokens.slice(keep).some((token) => token.type === "def")) return lexWhole(text);
  const kept = before.tokens.slice(0, keep);
  const offset = kept.reduce((length, token) => length + token.raw.length, 0);
  const lexer = new Lexer(markdown.defaults);
  // Blocks lexed again may use definitions made above them.
  for (const token of kept) {
    if (token.type === "def" && !(token.tag in lexer.tokens.links)) lexer.tokens.links[token.tag] = { href: token.href, title: token.title };
  }
  const tail = lexer.lex(text.slice(offset));
  if (tail.some((token) => token.type === "def")) return lexWhole(text);
  return { text, tokens: [...kept, ...tail], links: lexer.tokens.links, exact: keep + exactCount(tail, text, offset) };
}

const WORD_UNIT = /[\p{L}\p{N}]/u;
const PLAIN_PIECE = /^[\p{L}\p{N} ]+$/u;

/** Whether `text` ends in a space, or in a word of letters and digits after white space. */
function endsPlain(text: string): boolean {
  let at = text.length;
  if (text.endsWith(" ")) {
    // A line of spaces alone could still begin anything.
    return /\S/.test(text.slice(text.lastIndexOf("\n") + 1));
  }
  while (at > 0 && WORD_UNIT.test(text[at - 1])) at--;
  return at < text.length && (at === 0 || /\s/.test(text[at - 1]));
}

/**
 * `before` with its last paragraph grown by what `text` adds, when that can only lengthen the
 * paragraph's last run of text: letters, digits and spaces, on the same line, after a space or a
 * plain word. No mark, link, address, entity, formula or block can start, end or change there.
 */
export function grownParagraph(before: Lexed, text: string): Lexed | null {
  if (text.length <= before.text.length || !text.startsWith(before.text)) return null;
  const added = text.slice(before.text.length);
  const { tokens } = before;
  const last = tokens.at(-1);
  if (last?.type !== "paragraph" || before.exact !== tokens.length || !PLAIN_PIECE.test(added) || !endsPlain(before.text)) return null;
  // "[x]: " and a word make a link definition.
  if (/^ {0,3}\[/.test(last.raw)) return null;
  const run = last.tokens?.at(-1);
  if (run?.type !== "text" || run.tokens !== undefined) return null;
  const grown: Token = {
    ...last,
    raw: last.raw + added,
    text: last.text + added,
    tokens: [...last.tokens!.slice(0, -1), { ...run, raw: run.raw + added, text: run.text + added }],
  } as Token;
  return { text, tokens: [...tokens.slice(0, -1), grown], links: before.links, exact: before.exact };
}

export interface BlockRenderer {
  /** The whole text's HTML. */
  (text: string): string;
  /** The HTML of each top-level block, in order: a view can keep the unchanged ones in place. */
  blocks(text: string): string[];
}

// Only a block with a "[" can use a reference-link definition; its cache entry also names the
// definitions it was converted under, so a changed definition elsewhere converts it again.
function keyOf(token: Token, definitions: () => string): string {
  return token.raw.includes("[") ? `${definitions()}\u0000${token.raw}` : token.raw;
}

interface Converted {
  key: string;
  html: string;
  /** The definitions it was converted under, for a block that can use them. */
  signature?: string;
}

export function createBlockRenderer(): BlockRenderer {
  let cache = new Map<string, string>();
  let version = mathVersion;
  let lexed: Lexed | null = null;
  // What each block kept from the last lexing was converted to: its key need not be made again,
  // which for a long reply cost more than converting its last block.
  let known = new WeakMap<Token, Converted>();
  // The last call's blocks.
  let shown: string[] | null = null;

  // Plain words at the end of a paragraph: its HTML gains the same words before its end tag.
  function grown(text: string): string[] | null {
    const next = lexed && grownParagraph(lexed, text);
    const before = next && known.get(lexed!.tokens.at(-1)!);
    if (!next || !shown || !before?.html.endsWith("</p>")) return null;
    const paragraph = next.tokens.at(-1)!;
    const html = `${before.html.slice(0, -"</p>".length)}${text.slice(lexed!.text.length)}</p>`;
    // The words hold no "[", so the paragraph uses the definitions it used before.
    const converted = { key: keyOf(paragraph, () => before.signature!), html, signature: before.signature };
    known.set(paragraph, converted);
    if (!shown.slice(0, -1).includes(before.html)) cache.delete(before.key);
    cache.set(converted.key, html);
    lexed = next;
    return (shown = [...shown.slice(0, -1), html]);
  }

  function blocks(text: string): string[] {
    if (version !== mathVersion) {
      // The math extensions lex differently: nothing lexed or converted before them stands.
      cache = new Map();
      known = new WeakMap();
      lexed = null;
      shown = null;
      version = mathVersion;
    }
    const lengthened = grown(text);
    if (lengthened) return lengthened;
    // Every reference link is resolved against the whole document's definitions at lexing; each
    // block is then converted alone.
    lexed = lexAppended(lexed, text);
    const { tokens, links } = lexed;
    let signature: string | undefined;
    const definitions = () => (signature ??= JSON.stringify(links));
    const next = new Map<string, string>();
    const result: string[] = [];
    for (const token of tokens) {
      // Blank lines and link definitions draw nothing.
      if (token.type === "space" || token.type === "def") continue;
      let converted = known.get(token);
      if (converted === undefined || (converted.signature !== undefined && converted.signature !== definitions())) {
        const key = keyOf(token, definitions);
        // Trimmed: the newline marked puts after a block would be a stray text node in the view.
        const html = next.get(key) ?? cache.get(key) ?? sanitize(markdown.parser([token] as unknown as TokensList)).trim();
        converted = { key, html, signature: token.raw.includes("[") ? definitions() : undefined };
        known.set(token, converted);
      }
      next.set(converted.key, converted.html);
      result.push(converted.html);
    }
    cache = next;
    shown = result;
    return result;
  }

  const render = ((text: string) => blocks(text).join("")) as BlockRenderer;
  render.blocks = blocks;
  return render;
}
