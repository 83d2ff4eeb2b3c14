// Short texts the panel's views draw from the mirrored records.

/** The text itself when short enough, else its first n characters, "…" and its last m. */
export function middleEllipsis(text: string, n: number, m: number): string {
  // Counted in characters, so that a surrogate pair is never cut in half.
  const chars = Array.from(text);
  if (chars.length <= n + m + 2) return text;
  return chars.slice(0, n).join("") + "…" + chars.slice(chars.length - m).join("");
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

/** A chat's age: "now", minutes, hours or days, then the short local date after a week. */
export function relativeTime(t: number, now: number = Date.now()): string {
  const age = now - t;
  if (age < MINUTE) return "now";
  if (age < HOUR) return `${Math.floor(age / MINUTE)}m`;
  if (age < DAY) return `${Math.floor(age / HOUR)}h`;
  if (age < 7 * DAY) return `${Math.floor(age / DAY)}d`;
  return new Date(t).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

/**
 * The data folder as shown: a home folder reads "~" (under /Users/ on a Mac, under /home/ here),
 * "—" while there is none.
 */
export function shownFolder(path: string | null): string {
  if (path === null) return "—";
  return path.replace(/^\/(Users|home)\/[^/]+/, "~");
}

/** The personal data server's host when it is an https address, else the text whole. */
export function serverName(pds: string | null | undefined): string | null {
  if (!pds) return null;
  return pds.startsWith("https://") ? pds.slice("https://".length) : pds;
}

/** A display name that counts: trimmed, and not empty. */
export function displayNameOf(name: string | null | undefined): string | null {
  const trimmed = name?.trim();
  return trimmed ? trimmed : null;
}

/** What the sign-in sends: no blanks around it and no leading "@". */
export function cleanHandle(text: string): string {
  return text.trim().replace(/^@+/, "");
}
