// Copying an ID or a linking code: "Copied" is told only once a way worked.
import { writeClipboard, type ClipboardEnv } from "$lib/app/clipboard";
import { toasts } from "$lib/app/toasts.svelte";

export const COPY_FAILED = "Couldn't copy. Select the text and copy it yourself.";

export { writeClipboard };

export async function copy(text: string, env?: ClipboardEnv): Promise<void> {
  toasts.show((await writeClipboard(text, env)) ? "Copied" : COPY_FAILED);
}
