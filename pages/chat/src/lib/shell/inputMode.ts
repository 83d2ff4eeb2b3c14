// Focus rings only for keyboard users: a Tab drops `data-input`, any mouse press sets it back to
// "pointer". Capture listeners on the window see the key or press before any other handler.
export function followInputMode(root: HTMLElement, target: EventTarget = window): () => void {
  const onKey = (event: Event) => {
    if ((event as KeyboardEvent).key === "Tab") root.removeAttribute("data-input");
  };
  const onPress = () => root.setAttribute("data-input", "pointer");
  target.addEventListener("keydown", onKey, true);
  target.addEventListener("mousedown", onPress, true);
  return () => {
    target.removeEventListener("keydown", onKey, true);
    target.removeEventListener("mousedown", onPress, true);
  };
}
