// A drop-down menu under its button: Escape closes it and gives the button the focus back, and the
// focus leaving it closes it.

export function dropDown(isOpen: () => boolean, close: () => void, button: () => HTMLElement | undefined) {
  return {
    closeOnEscape(event: KeyboardEvent) {
      if (event.key !== "Escape" || !isOpen()) return;
      // Taken here: the window's own Escape (stopping a reply) is not for this press.
      event.preventDefault();
      close();
      button()?.focus();
    },
    closeOnFocusOut(event: FocusEvent) {
      const next = event.relatedTarget as Node | null;
      if (!next || !(event.currentTarget as HTMLElement).contains(next)) close();
    },
  };
}
