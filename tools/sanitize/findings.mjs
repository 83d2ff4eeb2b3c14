// Reads the sanitizers' reports from a log of the display suites and keeps those that are ours.
//
//   node tools/sanitize/findings.mjs LOG [ROOT]
//
// The display suites run GTK, WebKit and fontconfig in our process, uninstrumented: their own
// allocator, caches and locks show up as leaks and races that say nothing of our code. Kept:
// - every AddressSanitizer error and every undefined-behaviour report (only our code is
//   instrumented for the latter);
// - a leak whose allocation passes through our source tree;
// - a data race where the first frame of either access, past the sanitizer's own interceptors,
//   is in our source tree.
// Prints each kept report and a summary line; exits 1 when any is kept.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";

const sanitizerFrame = (frame) => /libsanitizer|lib(a|t|ub|l)san\.so/.test(frame);

// `root`: our source tree, ending in "/".
export function findings(log, root) {
  // ctest -V puts the test's number before each line of its output.
  const text = log.replace(/^\d+: /gm, "");
  const ours = (frame) => frame.includes(root) && !frame.includes(`${root}node_modules/`);
  const kept = [];
  const counts = { errors: 0, leaks: 0, leaksOurs: 0, races: 0, racesOurs: 0 };
  for (const m of text.matchAll(/^.*(ERROR: AddressSanitizer|runtime error:).*$/gm)) {
    counts.errors++;
    kept.push(m[0]);
  }
  for (const block of text.split(/\n(?=(?:Direct|Indirect) leak of )/).slice(1)) {
    const report = block.split(/\n\s*\n/)[0];
    counts.leaks++;
    if (report.split("\n").some(ours)) {
      counts.leaksOurs++;
      kept.push(report);
    }
  }
  for (const m of text.matchAll(/WARNING: ThreadSanitizer: data race[\s\S]*?SUMMARY: ThreadSanitizer[^\n]*/g)) {
    counts.races++;
    const accesses = m[0].split(/\n  (?=(?:Previous )?(?:[Ww]rite|[Rr]ead|[Aa]tomic))/).slice(1);
    // Each access's own stack ends at the blank line; the threads' creation stacks follow.
    const stacks = accesses.map((a) => a.split(/\n\s*\n/)[0].split("\n").slice(1));
    const tops = stacks.map((frames) => frames.find((f) => /^\s+#\d/.test(f) && !sanitizerFrame(f)) ?? "");
    if (tops.some(ours)) {
      counts.racesOurs++;
      kept.push(m[0]);
    }
  }
  return { kept, counts };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [log, rootArg] = process.argv.slice(2);
  if (!log) {
    console.error("usage: node tools/sanitize/findings.mjs LOG [ROOT]");
    process.exit(2);
  }
  const root = resolve(rootArg ?? fileURLToPath(new URL("../..", import.meta.url))) + "/";
  const { kept, counts } = findings(readFileSync(log, "utf8"), root);
  for (const report of kept) console.log(`${report}\n`);
  console.log(
    `sanitizers: ${counts.errors} errors; ${counts.leaksOurs} of ${counts.leaks} leaks through our code; ` +
      `${counts.racesOurs} of ${counts.races} races with our code at an access`,
  );
  process.exit(kept.length ? 1 : 0);
}
