// The stack's slide rules, apart from its markup.
import type { ViewId } from "./viewStack.svelte";

export type Direction = "push" | "pop";

export interface Seen {
  top: ViewId;
  depth: number;
}

export interface Transition {
  outgoing: ViewId;
  direction: Direction;
}

/** The slide a change of the stack starts, or null when the top stayed. */
export function slideFor(seen: Seen, now: Seen): Transition | null {
  if (now.top === seen.top) return null;
  return { outgoing: seen.top, direction: now.depth > seen.depth ? "push" : "pop" };
}

/** A CSS time ("0.18s", "180ms", "0s") in milliseconds; 0 for anything else. */
export function durationMs(text: string): number {
  const match = /^\s*(-?[\d.]+)(m?s)\s*$/.exec(text);
  if (!match) return 0;
  const value = Number(match[1]);
  if (!Number.isFinite(value) || value <= 0) return 0;
  return Math.round(match[2] === "ms" ? value : value * 1000);
}

/** The `data-anim` of the outgoing and the incoming view. */
export function animOf(direction: Direction): { outgoing: string; incoming: string } {
  return direction === "push"
    ? { outgoing: "out-to-left", incoming: "in-from-right" }
    : { outgoing: "out-to-right", incoming: "in-from-left" };
}
