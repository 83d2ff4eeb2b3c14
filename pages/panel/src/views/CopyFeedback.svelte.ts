// The copy state of one row: lit for a moment after the pasteboard took the text.
import { invoke } from "../lib/shell";

export const COPIED_FOR = 1200;

export class CopyFeedback {
  copied = $state(false);
  #timer: ReturnType<typeof setTimeout> | undefined;
  #gone = false;

  copy(text: string): void {
    invoke("copy_text", { text }).then(
      () => {
        if (this.#gone) return;
        this.copied = true;
        clearTimeout(this.#timer);
        this.#timer = setTimeout(() => (this.copied = false), COPIED_FOR);
      },
      (error) => console.error("[copy]", error),
    );
  }

  /** Called by the owner when it goes away: no timer outlives it. */
  dispose(): void {
    this.#gone = true;
    clearTimeout(this.#timer);
  }
}
