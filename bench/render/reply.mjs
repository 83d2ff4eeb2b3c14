// The texts the rendering benchmarks stream and open: model replies made of prose, lists, code in
// several languages, tables and TeX, the same on every run (a seeded generator), and the same chat
// with its replies as plain text. Shared by the bench page (bundled) and the runners (Node).

// A small seeded generator (mulberry32): the same seed, the same text.
export function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = (
  "stream reply token buffer render block parser layout frame update cache text value model answer " +
  "index search queue thread window reader writer socket packet schema record column vector matrix " +
  "kernel driver signal timer event handler context module bundle output input result error state"
).split(" ");
const GLUE = "the a of to in and that is for with as on by it this from at which each".split(" ");

function sentence(next, words) {
  const out = [];
  for (let i = 0; i < words; i++) out.push(next() < 0.35 ? GLUE[Math.floor(next() * GLUE.length)] : WORDS[Math.floor(next() * WORDS.length)]);
  out[0] = out[0][0].toUpperCase() + out[0].slice(1);
  return out.join(" ") + ".";
}

const pick = (next, list) => list[Math.floor(next() * list.length)];

// Prose with the inline marks a model uses: bold, inline code, a link, and (when `math`) inline TeX.
function paragraph(next, n, math) {
  const parts = [];
  for (let s = 0; s < 4 + Math.floor(next() * 3); s++) {
    let text = sentence(next, 8 + Math.floor(next() * 10));
    const roll = next();
    if (roll < 0.2) text = text.replace(/ (\w+) /, " **$1** ");
    else if (roll < 0.4) text = text.replace(/ (\w+) /, " `$1()` ");
    else if (roll < 0.5) text = text.replace(/ (\w+) /, ` [$1](https://example.com/docs/${n}/$1) `);
    else if (roll < 0.65 && math) text = text.replace(/ (\w+)\.$/, ` $1 with $x_{${n}}^2 + \\alpha_{${s}} \\le \\frac{${n}}{${s + 1}}$.`);
    parts.push(text);
  }
  return parts.join(" ");
}

const CODE = {
  python: (n) => [
    `def accumulate_${n}(items, limit=${n * 3}):`,
    `    """Sum the items up to the limit, skipping negatives."""`,
    `    total = 0`,
    `    for index, value in enumerate(items):`,
    `        if value < 0:`,
    `            continue`,
    `        total += value * (index + 1)`,
    `        if total > limit:`,
    `            break`,
    `    return {"total": total, "count": len(items), "label": f"run {index}"}`,
    ``,
    `print(accumulate_${n}([3, 1, -4, 1, 5, 9, 2, 6]))`,
  ],
  javascript: (n) => [
    `// Debounce calls to fn by ${n * 10} ms.`,
    `export function debounce${n}(fn, wait = ${n * 10}) {`,
    `  let timer = null;`,
    `  return (...args) => {`,
    `    clearTimeout(timer);`,
    `    timer = setTimeout(() => fn.apply(this, args), wait);`,
    `  };`,
    `}`,
    `const log = debounce${n}((text) => console.log(\`got \${text.length} chars\`));`,
    `for (const word of ["alpha", "beta", "gamma"]) log(word);`,
  ],
  rust: (n) => [
    `use std::collections::HashMap;`,
    ``,
    `/// Counts the words of a text.`,
    `fn count_words_${n}(text: &str) -> HashMap<&str, usize> {`,
    `    let mut counts = HashMap::new();`,
    `    for word in text.split_whitespace() {`,
    `        *counts.entry(word).or_insert(0) += 1;`,
    `    }`,
    `    counts`,
    `}`,
    ``,
    `fn main() {`,
    `    let counts = count_words_${n}("a b a c b a");`,
    `    println!("{:?} ({} distinct)", counts, counts.len());`,
    `}`,
  ],
  bash: (n) => [
    `#!/usr/bin/env bash`,
    `set -euo pipefail`,
    `# Keep the newest ${n} logs.`,
    `for file in $(ls -t /var/log/app/*.log | tail -n +${n + 1}); do`,
    `  echo "removing $file"`,
    `  rm -- "$file"`,
    `done`,
    `du -sh /var/log/app | awk '{ print "left: " $1 }'`,
  ],
  cpp: (n) => [
    `#include <vector>`,
    `#include <numeric>`,
    ``,
    `// The mean of the values, or 0 for none.`,
    `double mean_${n}(const std::vector<double>& values) {`,
    `  if (values.empty()) return 0.0;`,
    `  return std::accumulate(values.begin(), values.end(), 0.0) / values.size();`,
    `}`,
    ``,
    `int main() {`,
    `  std::vector<double> v{1.5, 2.5, ${n}.0};`,
    `  return mean_${n}(v) > 2 ? 0 : 1;`,
    `}`,
  ],
  json: (n) => [`{`, `  "name": "job-${n}",`, `  "retries": ${n % 5},`, `  "tags": ["fast", "small"],`, `  "limits": { "cpu": 2, "memory": "${n * 64}Mi" }`, `}`],
};
const LANGUAGES = Object.keys(CODE);

const DISPLAY = [
  (n) => `$$\n\\int_0^{${n}} e^{-x^2}\\,dx \\approx \\frac{\\sqrt{\\pi}}{2}\\operatorname{erf}(${n})\n$$`,
  (n) => `$$\n\\sum_{k=1}^{${n}} \\frac{1}{k^2} = \\frac{\\pi^2}{6} - \\sum_{k>${n}} \\frac{1}{k^2}\n$$`,
  (n) => `$$\nA_{${n}} = \\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix},\\quad \\det A_{${n}} = ad - bc\n$$`,
];

function table(next, n) {
  const rows = ["| engine | tokens/s | memory (MB) | notes |", "| :--- | ---: | ---: | --- |"];
  for (let r = 0; r < 8; r++) rows.push(`| ${pick(next, WORDS)}-${n}-${r} | ${(20 + next() * 80).toFixed(1)} | ${Math.floor(200 + next() * 4000)} | ${sentence(next, 4)} |`);
  return rows.join("\n");
}

// One section of a reply: a heading, prose, a list, a code block, and now and then display math
// and a table.
function section(next, n, { math = true, tables = true } = {}) {
  const out = [`## ${n + 1}. ${sentence(next, 3).slice(0, -1)}`, paragraph(next, n, math)];
  const items = [];
  for (let i = 0; i < 3 + Math.floor(next() * 3); i++) items.push(`- ${sentence(next, 5 + Math.floor(next() * 6))}`);
  out.push(items.join("\n"));
  const language = LANGUAGES[n % LANGUAGES.length];
  out.push("```" + language + "\n" + CODE[language](n).join("\n") + "\n```");
  if (math && n % 3 === 1) out.push(DISPLAY[n % DISPLAY.length](n));
  if (tables && n % 5 === 2) out.push(table(next, n));
  out.push(paragraph(next, n + 100, math));
  return out.join("\n\n");
}

/** A Markdown reply of at least `chars` characters, whole sections, the same for a seed. */
export function markdownReply(chars, seed = 1) {
  const next = random(seed);
  const parts = [`# ${sentence(next, 4).slice(0, -1)}`, paragraph(next, 0, true)];
  let length = parts.join("\n\n").length;
  for (let n = 0; length < chars; n++) {
    parts.push(section(next, n));
    length += parts.at(-1).length + 2;
  }
  return parts.join("\n\n");
}

/** A short reply of one or two sections (code and math both), for a chat's history. */
export function shortReply(seed) {
  const next = random(seed);
  const out = [paragraph(next, seed, true), section(next, seed)];
  if (seed % 2) out.push(section(next, seed + 1, { tables: false }));
  return out.join("\n\n");
}

/**
 * The same words as plain text: no Markdown syntax at all (no marks, no code fences, no indents,
 * no list or heading markers), paragraphs kept, so the converter makes only paragraphs.
 */
export function plainOf(markdown) {
  return markdown
    .split("\n")
    .map((line) => line.replace(/[#*_`>[\]|$\\<&~{}^=+\-!()"':;/]/g, " ").replace(/^\s*\d+\.\s/, "").replace(/\s+/g, " ").trim())
    .join("\n")
    .replace(/\n{3,}/g, "\n\n");
}

/**
 * Cuts a text into the small pieces a model streams: 2 to 6 characters each (as the fake daemon's
 * text deltas), seeded.
 */
export function tokens(text, seed = 7) {
  const next = random(seed);
  const out = [];
  for (let at = 0; at < text.length; ) {
    const n = 2 + Math.floor(next() * 5);
    out.push(text.slice(at, at + n));
    at += n;
  }
  return out;
}
