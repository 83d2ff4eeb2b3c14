// What closes a popup of the panel: the window losing the keyboard focus, and Escape. Open popups
// form layers: Escape, taken on the window in the capture phase, closes only the layer opened
// last (a tip inside the Stay Awake menu before the menu) and goes no further, so neither the
// layers below nor the page's own Escape (which hides the panel) run on that key.
// Call it from an effect while the popup is open; it answers the clean-up.
import { onFocusChanged, subscribe } from "./shell";

export interface Layer {
  onblur: () => void;
  onescape: () => void;
}

const layers: Layer[] = [];

function onkeydown(event: KeyboardEvent) {
  const top = layers[layers.length - 1];
  if (event.key !== "Escape" || !top) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  top.onescape();
}

export function dismissOn(layer: Layer): () => void {
  // Each call is a layer of its own, even when the same handlers open twice.
  const own: Layer = { onblur: layer.onblur, onescape: layer.onescape };
  if (layers.length === 0) window.addEventListener("keydown", onkeydown, true);
  layers.push(own);

  // Best effort: without the focus notification the popup still closes on Escape and its own way out.
  const stop = subscribe(() =>
    onFocusChanged((focused) => {
      if (!focused) own.onblur();
    }),
  );

  let gone = false;
  return () => {
    if (gone) return;
    gone = true;
    stop();
    const i = layers.indexOf(own);
    if (i !== -1) layers.splice(i, 1);
    if (layers.length === 0) window.removeEventListener("keydown", onkeydown, true);
  };
}

