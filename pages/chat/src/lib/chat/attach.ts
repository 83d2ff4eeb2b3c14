// Behaviours of a reply's collapsible blocks, as Svelte attachments. Both remember what they saw on
// the element itself, so an attachment that runs again for an unrelated change does not undo what
// the reader did.
import type { Attachment } from "svelte/attachments";

/** Less than this below the visible part still counts as at the end. */
export const FOLLOW_PX = 24;

const flags = new WeakMap<HTMLDetailsElement, boolean>();

/**
 * Opens the block when `flag` is true at creation; later opens or closes it only when `flag`
 * changes, so the reader's own toggling stands until then.
 */
export function openWhen(flag: boolean): Attachment<HTMLDetailsElement> {
  return (node) => {
    if (flags.get(node) !== flag) node.open = flag;
    flags.set(node, flag);
  };
}

const following = new WeakMap<HTMLElement, boolean>();

const atEnd = (node: HTMLElement) => node.scrollHeight - node.scrollTop - node.clientHeight < FOLLOW_PX;

// The next frame, or a microtask where there are no frames. Svelte attaches before it writes the
// element's text, and a frame also sums up a burst of streamed changes into one layout.
const later = (run: () => void) =>
  typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : queueMicrotask(run);

/** Keeps a scrolling box at its end while the reader has not scrolled it away; runs with each new `text`. */
export function followBottom(text: string): Attachment<HTMLElement> {
  return (node) => {
    void text;
    let live = true;
    const onscroll = () => following.set(node, atEnd(node));
    node.addEventListener("scroll", onscroll, { passive: true });
    later(() => {
      if (live && (following.get(node) ?? true)) node.scrollTop = node.scrollHeight;
    });
    return () => {
      live = false;
      node.removeEventListener("scroll", onscroll);
    };
  };
}
