// Buttons of the panel take no focus from a press, as in the system's own web view on macOS: a
// focused button would be clicked again by the next Enter (the masthead switch, Quit).

export function pressTakesNoFocus(target: EventTarget | null): boolean {
  const element = target as Element | null;
  return typeof element?.closest === "function" && element.closest("button") !== null;
}

/** Keeps presses on buttons from moving the focus; answers the clean-up. */
export function keepFocusOffButtons(target: Window = window): () => void {
  const onmousedown = (event: MouseEvent) => {
    if (pressTakesNoFocus(event.target)) event.preventDefault();
  };
  target.addEventListener("mousedown", onmousedown, true);
  return () => target.removeEventListener("mousedown", onmousedown, true);
}
