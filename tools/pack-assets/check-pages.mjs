// Run after both pages are built: fails when any built HTML file carries an inline script, which
// the app's content security policy would block at run time.
//
//   node tools/pack-assets/check-pages.mjs pages/panel/dist pages/chat/build
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { inlineScripts } from "./inline-scripts.mjs";

function htmlFiles(dir) {
  return readdirSync(dir, { withFileTypes: true })
    .flatMap((entry) => {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) return htmlFiles(path);
      return entry.isFile() && /\.html?$/i.test(entry.name) ? [path] : [];
    })
    .sort();
}

const dirs = process.argv.slice(2);
if (dirs.length === 0) {
  console.error("usage: check-pages.mjs DIR...");
  process.exit(2);
}

let failed = false;
let checked = 0;
for (const dir of dirs) {
  if (!statSync(dir, { throwIfNoEntry: false })?.isDirectory()) {
    console.error(`check-pages: ${dir} is missing: the page build did not produce it`);
    failed = true;
    continue;
  }
  for (const file of htmlFiles(dir)) {
    checked++;
    for (const finding of inlineScripts(readFileSync(file, "utf8"))) {
      console.error(`check-pages: ${file}: ${finding}`);
      failed = true;
    }
  }
}
if (failed) {
  console.error("check-pages: the content security policy allows no inline script");
  process.exit(1);
}
console.log(`check-pages: ${checked} HTML file(s), no inline script`);
