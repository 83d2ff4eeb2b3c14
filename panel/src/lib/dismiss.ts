// What closes a popup of the panel: the window losing the keyboard focus, and Escape, taken on
// the window in the capture phase and consumed while the popup is open, so that the page's own
// Escape (which hides the panel) does not also run. Call it from an effect; it answers the clean-up.
import { onFocusChanged } from "./shell";

export function dismissOn(popup: { isOpen: () => boolean; onblur: () => void; onescape: () => void }): () => void {
  let stop: (() => void) | undefined;
  let gone = false;
  onFocusChanged((focused) => {
    if (!focused) popup.onblur();
  }).then(
    (s) => (gone ? s() : (stop = s)),
    // Best effort: without it the popup still closes on Escape and its own way out.
    () => {},
  );
  const onkeydown = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !popup.isOpen()) return;
    popup.onescape();
    event.preventDefault();
    event.stopPropagation();
  };
  window.addEventListener("keydown", onkeydown, true);
  return () => {
    gone = true;
    stop?.();
    window.removeEventListener("keydown", onkeydown, true);
  };
}
