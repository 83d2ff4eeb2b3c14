// Escape stops a streaming reply only when nothing nearer took it first: a menu, a list box, a
// search field or a dialog handles its own Escape, and a handled key arrives with its default
// prevented.
const TAKERS = 'dialog, [role="dialog"], [role="menu"], [role="listbox"], [role="search"], input[type="search"]';

export function escapeIsFree(event: Pick<KeyboardEvent, "key" | "defaultPrevented" | "target">): boolean {
  if (event.key !== "Escape" || event.defaultPrevented) return false;
  const target = event.target as { closest?: (selector: string) => unknown } | null;
  return !(typeof target?.closest === "function" && target.closest(TAKERS));
}
