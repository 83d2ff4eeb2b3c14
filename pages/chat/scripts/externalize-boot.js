// After `vite build`: SvelteKit writes its boot code as an inline <script> in each HTML file, and
// the app's content security policy allows no inline script. Move each such script into a file
// of its own under _app/immutable/ (named after its content) and load it with a classic
// <script src>, which runs at the same point and still sees itself as document.currentScript.
//
//   node scripts/externalize-boot.js BUILD_DIR
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { pathToFileURL } from "node:url";

const INLINE = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
const TYPE = /\btype\s*=\s*["']?([^"'\s>]*)/i;

// Only code moves out; a data block (say type="application/json") would stop being data.
function isCode(attrs) {
  const type = TYPE.exec(attrs)?.[1].toLowerCase();
  return type === undefined || type === "" || type === "module" || /^(text|application)\/(java|ecma)script$/.test(type);
}

function htmlFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return htmlFiles(path);
    return entry.isFile() && entry.name.endsWith(".html") ? [path] : [];
  });
}

/** Returns the HTML with its inline scripts replaced, and the files to write. */
export function externalize(html, immutableUrl) {
  const files = [];
  const out = html.replace(INLINE, (whole, attrs, code) => {
    if (/(?:^|\s)src\s*=/i.test(attrs) || code.trim() === "" || !isCode(attrs)) return whole;
    const name = `boot.${createHash("sha256").update(code).digest("hex").slice(0, 12)}.js`;
    files.push({ name, code });
    return `<script${attrs} src="${immutableUrl}/${name}"></script>`;
  });
  return { html: out, files };
}

function main(buildDir) {
  const immutableDir = join(buildDir, "_app", "immutable");
  const pages = htmlFiles(buildDir);
  if (pages.length === 0) {
    console.error(`externalize-boot: no HTML file under ${buildDir}`);
    process.exit(1);
  }
  for (const page of pages) {
    // The fallback page is served for every route, so its script URL must be absolute.
    const { html, files } = externalize(readFileSync(page, "utf8"), "/_app/immutable");
    for (const file of files) writeFileSync(join(immutableDir, file.name), file.code);
    writeFileSync(page, html);
    const shown = relative(buildDir, page).split(sep).join("/");
    console.log(`externalize-boot: ${shown}: ${files.length} inline script(s) moved out`);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv[2] ?? "build");
}
