// The daemon's lists as the views can use them. Whatever the daemon sends, one bad entry is left
// out and the rest is kept: a chat list or a history with a null, a record of the wrong shape or a
// repeated id never fails a load, and every id left is text, non-empty and met once, so the views
// can key their blocks by it.
import { entries, fields } from "@vemlo/shared/shape";

/** A chat of the chats list; members not named here are carried along. */
export interface ChatEntry {
  id: string;
  name: string;
  created_at: number;
  [member: string]: unknown;
}

/** One saved entry of a chat's history. `id` is null when the daemon gave none that can be used. */
export interface SavedEntry {
  id: string | null;
  role: string;
  content: string;
}

// What the chat page calls a chat it has no name for.
export const UNNAMED = "Chat";

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const isId = (value: unknown): value is string => typeof value === "string" && value !== "";

/** The chats list: only records with an id of their own, the first of a repeated id. */
export function chatEntries(data: unknown): ChatEntry[] {
  return entries(
    data,
    (raw): ChatEntry | null => {
      const item = fields(raw);
      if (!item || !isId(item.id)) return null;
      const created = item.created_at;
      return {
        ...item,
        id: item.id,
        name: typeof item.name === "string" ? item.name : UNNAMED,
        // A time that cannot be read files the chat under the oldest group.
        created_at: typeof created === "number" && Number.isFinite(created) ? created : 0,
      };
    },
    (entry) => entry.id,
  );
}

/** A chat's history as the thread can show it, and the id a new entry names as its parent. */
export interface History {
  entries: SavedEntry[];
  parent: string | null;
}

/**
 * The saved entries that can be shown: a role and a content that are text. An entry without a
 * usable id is still shown; a repeated id keeps the first entry. The parent is the id of the last
 * entry that has one, shown or not, so that the chain of saved entries stays unbroken.
 */
export function chatHistory(chats: unknown): History {
  const entries: SavedEntry[] = [];
  let parent: string | null = null;
  if (!Array.isArray(chats)) return { entries, parent };
  const seen = new Set<string>();
  for (const item of chats) {
    if (!isRecord(item)) continue;
    const id = isId(item.id) ? item.id : null;
    if (id !== null) parent = id;
    if (typeof item.role !== "string" || typeof item.content !== "string") continue;
    if (id !== null) {
      if (seen.has(id)) continue;
      seen.add(id);
    }
    entries.push({ id, role: item.role, content: item.content });
  }
  return { entries, parent };
}
