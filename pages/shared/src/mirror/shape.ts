// Readers for what the daemon sends through the native side: each member is taken only with the
// type the page draws it with, so a wrong type shows as missing instead of failing a view.

/** A plain object's members, or null for anything else (null, a number, a list...). */
export function fields(raw: unknown): Record<string, unknown> | null {
  return typeof raw === "object" && raw !== null && !Array.isArray(raw) ? (raw as Record<string, unknown>) : null;
}

export const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** A finite number, or null. */
export const number = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export const flag = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

/** One of `choices`, or null. */
export function oneOf<C extends string>(value: unknown, choices: readonly C[]): C | null {
  return typeof value === "string" && (choices as readonly string[]).includes(value) ? (value as C) : null;
}

/**
 * The entries of a list the page can show: those `read` makes sense of, each key once (the first
 * wins), so a keyed list never meets a missing or repeated key. Anything but a list reads as empty.
 */
export function entries<T>(raw: unknown, read: (entry: unknown) => T | null, key: (entry: T) => string): T[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const kept: T[] = [];
  for (const entry of raw) {
    let got: T | null;
    try {
      got = read(entry);
    } catch {
      got = null;
    }
    if (got === null) continue;
    const k = key(got);
    if (seen.has(k)) continue;
    seen.add(k);
    kept.push(got);
  }
  return kept;
}
