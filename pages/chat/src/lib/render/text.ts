// The small text rules the renderer rests on: escaping, the link allow-list, and the cheap test
// that decides whether the math module is worth loading.

const ENTITIES: Record<string, string> = { "&": "&#38;", "<": "&#60;", ">": "&#62;", '"': "&#34;", "'": "&#39;" };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (char) => ENTITIES[char]);
}

// An allow-list of schemes at the very start: anything else (javascript:, data:, a scheme hidden
// behind entities, blanks or control characters) is not a link at all.
const SAFE = /^(?:https?:|mailto:|#)/i;

export function safeUrl(target: string | null | undefined): string | undefined {
  return typeof target === "string" && SAFE.test(target) ? target : undefined;
}

// "$$", "\[", "\(", or "$" + a non-blank and a later "$" on the same line with no "$" between.
const MATHLIKE = /\$\$|\\\[|\\\(|\$[^\s$][^$\n]*\$/;

export function looksLikeMath(text: string): boolean {
  return MATHLIKE.test(text);
}
