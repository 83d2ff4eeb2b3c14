// Converts Markdown block by block and reuses the HTML of blocks whose source has not changed, so
// a streaming reply costs about one block per update however long it grows.
import type { Token, TokensList } from "marked";
import { markdown, mathVersion } from "./markdown";
import { sanitize } from "./sanitize";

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

export function createBlockRenderer(): BlockRenderer {
  let cache = new Map<string, string>();
  let version = mathVersion;

  function blocks(text: string): string[] {
    if (version !== mathVersion) {
      cache = new Map();
      version = mathVersion;
    }
    // Lexing the whole text resolves every reference link against the whole document's
    // definitions; each block is then converted alone.
    const tokens: TokensList = markdown.lexer(text);
    let signature: string | undefined;
    const definitions = () => (signature ??= JSON.stringify(tokens.links));
    const next = new Map<string, string>();
    const result: string[] = [];
    for (const token of tokens) {
      // Blank lines and link definitions draw nothing.
      if (token.type === "space" || token.type === "def") continue;
      const key = keyOf(token, definitions);
      let html = next.get(key) ?? cache.get(key);
      // Trimmed: the newline marked puts after a block would be a stray text node in the view.
      if (html === undefined) html = sanitize(markdown.parser([token] as unknown as TokensList)).trim();
      next.set(key, html);
      result.push(html);
    }
    cache = next;
    return result;
  }

  const render = ((text: string) => blocks(text).join("")) as BlockRenderer;
  render.blocks = blocks;
  return render;
}
