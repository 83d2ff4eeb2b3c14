// The "Copy" button of a code block copies the code alone, without its header.
import { writeClipboard } from "$lib/app/clipboard";
import { toasts } from "$lib/app/toasts.svelte";

/** Copies `text`; a refused clipboard changes nothing and says nothing. */
export async function copyText(text: string): Promise<void> {
  if (await writeClipboard(text)) toasts.show("Copied");
}

/** Copies the code of the block whose `data-copy` button (or anything inside it) was clicked. */
export function copyCodeOnClick(event: Event): void {
  const target = event.target as Element | null;
  const button = target?.closest?.("[data-copy]");
  const code = button?.closest(".code")?.querySelector("code");
  if (code) void copyText(code.textContent ?? "");
}
