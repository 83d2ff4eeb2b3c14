// Unsent text, one local-storage entry per place the user types. A storage that refuses only
// loses the draft, never the typing.
export const DRAFT_PREFIX = "vemlo.draft.";

type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function pageStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readDraft(key: string, storage = pageStorage()): string {
  try {
    return storage?.getItem(DRAFT_PREFIX + key) ?? "";
  } catch {
    return "";
  }
}

export function writeDraft(key: string, text: string, storage = pageStorage()): void {
  try {
    if (text === "") storage?.removeItem(DRAFT_PREFIX + key);
    else storage?.setItem(DRAFT_PREFIX + key, text);
  } catch {
    // drafts are a convenience
  }
}
