// The main view's rules, kept apart from its markup: what the masthead, the rows and the two
// switches show for the mirrored records, and when a wish the user made has been seen.
import type { Health } from "../lib/health";
import { displayNameOf, middleEllipsis } from "./text";

export type Power = "unknown" | "off" | "starting" | "on";
export type MastheadMode = "down" | "connecting" | "starting" | "running" | "idle";

export function mastheadMode(health: string, power: string): MastheadMode {
  if (health === "down") return "down";
  if (health === "starting") return "connecting";
  if (power === "starting") return "starting";
  return power === "on" ? "running" : "idle";
}

export function footerNote(health: Health): string {
  if (health.state === "down") return health.reason;
  if (health.state === "up") return health.version;
  return "Connecting";
}

/** "8K context · GGUF", either part alone, or empty. */
export function modelLine(contextLength: number | null | undefined, format: string | null, contextLabel: (n: number) => string): string {
  const parts: string[] = [];
  if (contextLength) parts.push(`${contextLabel(contextLength)} context`);
  if (format) parts.push(format);
  return parts.join(" · ");
}

export interface InferenceWish {
  wanted: "on" | "off" | null;
  seenStarting: boolean;
}

/** What a change of health or power does to a pending inference wish. */
export function settleInference(wish: InferenceWish, health: string, power: string): InferenceWish {
  if (wish.wanted === null) return wish;
  if (health !== "up") return { wanted: null, seenStarting: wish.seenStarting };
  if (power === "starting") return { wanted: wish.wanted, seenStarting: true };
  if (power === wish.wanted || (wish.seenStarting && (power === "on" || power === "off"))) {
    return { wanted: null, seenStarting: wish.seenStarting };
  }
  return wish;
}

/** The target of the masthead switch: the opposite of the wish, or of the power without one. */
export function inferenceTarget(wanted: "on" | "off" | null, power: string): "on" | "off" {
  const current = wanted ?? (power === "on" ? "on" : "off");
  return current === "on" ? "off" : "on";
}

/** Whether the remote record now shows what the user asked for. */
export function remoteSeen(wanted: boolean | null, remote: string): boolean {
  return wanted !== null && remote !== "unknown" && (remote === "sharing") === wanted;
}

export interface AccountRecord {
  state: string;
  did?: string;
  nickname?: string;
}

export interface AccountRow {
  name: string;
  title: string;
  sub: string | null;
  dimmed: boolean;
  open: boolean;
}

export function accountRow(account: AccountRecord): AccountRow {
  if (account.state === "local") {
    const nickname = account.nickname ?? "";
    return { name: nickname, title: nickname, sub: middleEllipsis(account.did ?? "", 16, 6), dimmed: false, open: true };
  }
  if (account.state === "none") return { name: "?", title: "No account yet", sub: "Run vemlo account create", dimmed: true, open: false };
  return { name: "?", title: "—", sub: null, dimmed: true, open: false };
}

export interface AtprotoRecord {
  state: string;
  handle?: string;
  did?: string;
  displayName?: string | null;
  avatar?: string | null;
  pds?: string | null;
}

export interface AtprotoRow {
  name: string;
  title: string;
  sub: string | null;
  picture: string | null;
  /** "plain": no trailing; "signin": the Sign in label; "dimmed"; "chevron": opens its view. */
  look: "plain" | "signin" | "dimmed" | "chevron";
  /** What selecting does: open or close the drawer, push the view, or nothing. */
  select: "drawer" | "push" | null;
}

/** The AT Protocol row; `session` is the last session seen, kept while the record is "unknown". */
export function atprotoRow(record: AtprotoRecord, session: AtprotoRecord | null): AtprotoRow {
  if (record.state === "pending") {
    const handle = record.handle ?? "";
    return { name: handle, title: `@${handle}`, sub: "Waiting for your browser", picture: null, look: "plain", select: null };
  }
  if (record.state === "none") return { name: "?", title: "Not connected", sub: null, picture: null, look: "signin", select: "drawer" };
  if (!session) return { name: "?", title: "Not connected", sub: null, picture: null, look: "dimmed", select: null };
  const handle = session.handle ?? "";
  const picture = session.avatar ?? null;
  const shown = displayNameOf(session.displayName);
  if (shown) return { name: shown, title: shown, sub: `@${handle}`, picture, look: "chevron", select: "push" };
  return { name: handle, title: `@${handle}`, sub: middleEllipsis(session.did ?? "", 16, 6), picture, look: "chevron", select: "push" };
}
