// Writing text to the clipboard. WebKitGTK may refuse the clipboard interface (outside a click's
// own turn, say); the copy command on a selected hidden text box often still goes through.

export interface ClipboardEnv {
  clipboard?: { writeText?: (text: string) => Promise<void> } | null;
  document?: Document | null;
}

const pageEnv = (): ClipboardEnv => ({ clipboard: globalThis.navigator?.clipboard ?? null, document: globalThis.document ?? null });

/** Whether some way of copying `text` was accepted. */
export async function writeClipboard(text: string, env: ClipboardEnv = pageEnv()): Promise<boolean> {
  if (typeof env.clipboard?.writeText === "function") {
    try {
      await env.clipboard.writeText(text);
      return true;
    } catch {
      // refused: the copy command may still be let through
    }
  }
  const doc = env.document;
  if (!doc?.body || typeof doc.execCommand !== "function") return false;
  const focused = doc.activeElement as HTMLElement | null;
  const area = doc.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.setAttribute("aria-hidden", "true");
  area.style.cssText = "position:fixed;top:0;left:-9999px;opacity:0";
  doc.body.append(area);
  try {
    area.select();
    return doc.execCommand("copy");
  } catch {
    return false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
}
