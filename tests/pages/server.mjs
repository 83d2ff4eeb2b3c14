// A tiny stand-in for the app's asset server: pages/panel/dist under /panel/, pages/chat/build at /, every
// unknown path answered with the chat page's index, and every HTML page sent with the app's
// content security policy, script-src completed with the digests of the built scripts.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { join, normalize, relative, sep } from "node:path";
import { mimeType, scriptDigest } from "../../tools/pack-assets/pack-assets.mjs";

export const POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:*; object-src 'none'; base-uri 'self'; form-action 'self'";

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? files(path) : [path];
  });
}

/** The policy with script-src completed, as the app sends it. */
export function policyFor(digests) {
  return POLICY.replace("script-src 'self'", ["script-src 'self'", ...digests].join(" "));
}

/** Starts the server on 127.0.0.1; resolves with its origin, the policy it sends, and close. */
export async function serve({ panel, web }) {
  for (const dir of [panel, web]) {
    if (!statSync(dir, { throwIfNoEntry: false })?.isDirectory()) {
      throw new Error(`${dir} is missing: build the pages first (npm run build)`);
    }
  }
  const digests = [panel, web]
    .flatMap(files)
    .filter((file) => /\.m?js$/.test(file))
    .map((file) => scriptDigest(readFileSync(file)))
    .sort();
  const policy = policyFor(digests);

  const locate = (path) => {
    const [root, rest] = path.startsWith("/panel/") ? [panel, path.slice("/panel/".length)] : [web, path.slice(1)];
    const file = normalize(join(root, rest));
    if (relative(root, file).startsWith("..") || file.split(sep).includes("..")) return null;
    return statSync(file, { throwIfNoEntry: false })?.isFile() ? file : null;
  };

  const server = createServer((request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    } catch {
      path = "/";
    }
    const file = locate(path) ?? join(web, "index.html");
    const mime = mimeType(file);
    const headers = { "content-type": mime, "cache-control": "no-store" };
    if (mime.startsWith("text/html")) headers["content-security-policy"] = policy;
    response.writeHead(200, headers);
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    policy,
    digests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
