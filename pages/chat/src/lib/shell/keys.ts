// The window's shortcuts, decided apart from the page so the table can be read and tested whole.
// Command and Control both count on every platform: the app runs on Linux and macOS alike.

export type KeyAction =
  | { kind: "close-search" }
  | { kind: "search" }
  | { kind: "sidebar" }
  | { kind: "home" }
  | { kind: "step"; step: -1 | 1 };

export interface KeyLike {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
}

export interface KeyContext {
  ready: boolean;
  searching: boolean;
  // The key's target sits inside a dialog, whose own Escape comes first.
  inDialog: boolean;
}

/** What a key-down does, or null when it is left alone. */
export function keyAction(event: KeyLike, context: KeyContext): KeyAction | null {
  if (event.key === "Escape" && context.searching && !context.inDialog) return { kind: "close-search" };
  if (!(event.metaKey || event.ctrlKey) || !context.ready) return null;
  switch (event.key.toLowerCase()) {
    case "k":
      return { kind: "search" };
    case "b":
      return { kind: "sidebar" };
    case "o":
      return event.shiftKey ? { kind: "home" } : null;
    case "arrowup":
      return event.shiftKey ? { kind: "step", step: -1 } : null;
    case "arrowdown":
      return event.shiftKey ? { kind: "step", step: 1 } : null;
    default:
      return null;
  }
}

/**
 * The chat `step` places from the open one in the list's order, or the first chat when the open
 * route is not a listed chat. Null when there is none.
 */
export function stepChat(list: ReadonlyArray<{ id: string }>, current: string | undefined, step: -1 | 1): string | null {
  const at = current === undefined ? -1 : list.findIndex((entry) => entry.id === current);
  const target = at < 0 ? list[0] : list[at + step];
  return target ? target.id : null;
}
