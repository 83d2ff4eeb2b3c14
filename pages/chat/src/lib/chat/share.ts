// Sharing a chat as a link, and putting that link on the clipboard. The link comes after a network
// wait, when the click that asked for it no longer counts as the user's: the clipboard write is
// started at the click with the text still to come, and plainer ways are tried after it.
import { writeClipboard } from "$lib/app/clipboard";
import type { DaemonClient } from "$lib/app/daemon/client";

export const SIGN_IN_TO_SHARE = "Sign in to an Atmosphere account in Settings to share";
export const NOT_A_LINK = "Vemlo sent a share link that isn't an https address";

/** The answer's link when it is an https address, else null: only such a link is shown or copied. */
export function httpsLink(value: unknown): string | null {
  if (typeof value !== "string" || !/^https:\/\/[^\s/?#]/i.test(value)) return null;
  // Blanks and control characters would be dropped by the parser but kept in what is copied.
  if (/[\s\u0000-\u001f\u007f]/.test(value)) return null;
  try {
    return new URL(value).protocol === "https:" ? value : null;
  } catch {
    return null;
  }
}

export const sharePath = (id: string) => `atproto/share-session/${encodeURIComponent(id)}`;

/** Shares the chat; resolves with its https link, rejects with the daemon's error or `NOT_A_LINK`. */
export async function shareLink(client: Pick<DaemonClient, "request">, id: string, isPrivate: boolean): Promise<string> {
  const answer = await client.request<unknown>(sharePath(id), "POST", { is_private: isPrivate });
  const url = answer !== null && typeof answer === "object" ? (answer as { url?: unknown }).url : undefined;
  const link = httpsLink(url);
  if (link === null) throw new Error(NOT_A_LINK);
  return link;
}

interface ClipboardLike {
  write?: (items: ClipboardItem[]) => Promise<void>;
  writeText?: (text: string) => Promise<void>;
}

/** What copying needs of the page, so that tests can refuse each way on its own. */
export interface CopyEnv {
  clipboard?: ClipboardLike | null;
  Item?: (new (items: Record<string, Promise<Blob>>) => ClipboardItem) | null;
  document?: Document | null;
}

function pageEnv(): CopyEnv {
  const Item = (globalThis as { ClipboardItem?: CopyEnv["Item"] }).ClipboardItem ?? null;
  return { clipboard: globalThis.navigator?.clipboard ?? null, Item, document: globalThis.document ?? null };
}

/**
 * Copies `pending`'s text once it is there. Call it in the click's own turn: the write that waits
 * for the text starts at once. Resolves with whether some way was accepted; false too when
 * `pending` fails (the caller reports that failure itself).
 */
export async function copyWhenReady(pending: Promise<string>, env: CopyEnv = pageEnv()): Promise<boolean> {
  let early: Promise<boolean> = Promise.resolve(false);
  const { clipboard, Item } = env;
  if (typeof clipboard?.write === "function" && Item) {
    try {
      const blob = pending.then((text) => new Blob([text], { type: "text/plain" }));
      blob.catch(() => undefined);
      early = clipboard.write([new Item({ "text/plain": blob })]).then(
        () => true,
        () => false,
      );
    } catch {
      // No promised items here: the plainer ways below.
    }
  }
  let text: string;
  try {
    text = await pending;
  } catch {
    await early;
    return false;
  }
  if (await early) return true;
  return copyNow(text, env);
}

/** The plain clipboard write, else a selected hidden text box and the copy command. */
export function copyNow(text: string, env: CopyEnv = pageEnv()): Promise<boolean> {
  return writeClipboard(text, env);
}
