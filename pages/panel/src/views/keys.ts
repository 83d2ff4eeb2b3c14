// Enter selects the highlighted row, unless a control has the key or a handler already took it.

const CONTROLS = "button, a, input, select, textarea, [contenteditable='true']";

/** Whether Enter belongs to the highlighted row rather than to a control or an earlier handler. */
export function enterSelectsRow(event: KeyboardEvent): boolean {
  if (event.defaultPrevented) return false;
  const target = event.target as Element | null;
  return !target?.closest?.(CONTROLS);
}
