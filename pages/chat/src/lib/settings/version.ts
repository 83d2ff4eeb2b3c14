// The daemon's version for the About tab: its root answers it as plain text. Anything that is not a
// version (an error page, a proxy's answer, an empty body) shows no version line at all.

const VERSION = /^\d+\.\d+\.\d+\S*$/;

// A version is a short line; a longer answer is not one, and is not read further.
export const MAX_VERSION_BODY = 4 * 1024;

/** The version in a root answer, or "" when the text is not one. */
export function versionOf(text: string): string {
  const trimmed = text.trim();
  return VERSION.test(trimmed) ? trimmed : "";
}

async function readCapped(response: Response, cap: number): Promise<string | null> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > cap) return null;
      chunks.push(value);
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
  const joined = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    joined.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(joined);
}

/** Asks the daemon at `daemon` for its version; "" on any failure. */
export async function readVersion(daemon: string, fetcher: typeof fetch = (input, init) => fetch(input, init)): Promise<string> {
  try {
    const response = await fetcher(`${daemon}/`);
    if (!response.ok) return "";
    const text = await readCapped(response, MAX_VERSION_BODY);
    return text === null ? "" : versionOf(text);
  } catch {
    return "";
  }
}
