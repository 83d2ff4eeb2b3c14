// Build step: packs the built pages into one C++ source for the program. Each file is compressed
// with Brotli, given a MIME type, and placed in a minimal perfect-hash table (the lookup lives in
// platform/assets.hpp); every script file's SHA-256 goes to the content security policy. An HTML
// file with an inline script fails the build: the policy would block it at run time anyway.
//
//   node tools/pack-assets/pack-assets.mjs --out FILE.cpp --mount /panel=pages/panel/dist --mount /=pages/chat/build
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { pathToFileURL } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";
import { inlineScripts } from "./inline-scripts.mjs";

const MIME = {
  html: "text/html; charset=utf-8",
  js: "text/javascript; charset=utf-8",
  mjs: "text/javascript; charset=utf-8",
  css: "text/css; charset=utf-8",
  json: "application/json",
  svg: "image/svg+xml",
  png: "image/png",
  ico: "image/x-icon",
  woff2: "font/woff2",
  woff: "font/woff",
  ttf: "font/ttf",
  txt: "text/plain; charset=utf-8",
  webmanifest: "application/manifest+json",
  map: "application/json",
};

// About four keys per bucket: few seeds to store, and the search for each stays short.
const KEYS_PER_BUCKET = 4;
// A seed is found within a few thousand tries; this only stops a search that something broke.
const SEED_LIMIT = 1 << 26;

export class PackError extends Error {}

export function mimeType(path) {
  const dot = path.lastIndexOf(".");
  const ext = dot > path.lastIndexOf("/") ? path.slice(dot + 1).toLowerCase() : "";
  return MIME[ext] ?? "application/octet-stream";
}

/** The program's asset hash: FNV-1a from the basis 0x811C9DC5 ^ seed, then a 32-bit finaliser. */
export function assetHash(seed, bytes) {
  let h = (0x811c9dc5 ^ seed) >>> 0;
  for (const b of bytes) {
    h ^= b;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  h ^= h >>> 16;
  h = Math.imul(h, 0x85ebca6b) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 0xc2b2ae35) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

/**
 * Hash and displace: buckets by assetHash(0, key), largest first, each gets the first seed from
 * 1 up that sends all its keys to free, distinct slots. Returns the seeds per bucket and, per
 * slot, the index of the key that lives there (one slot per key).
 */
export function perfectHash(keys) {
  const n = keys.length;
  if (n === 0) return { seeds: [], slots: [] };
  if (new Set(keys).size !== n) throw new PackError("the same path is packed twice");
  const bytes = keys.map((key) => Buffer.from(key, "utf8"));
  const bucketCount = Math.ceil(n / KEYS_PER_BUCKET);
  const buckets = Array.from({ length: bucketCount }, () => []);
  bytes.forEach((key, i) => buckets[assetHash(0, key) % bucketCount].push(i));
  const order = buckets.map((_, i) => i).sort((a, b) => buckets[b].length - buckets[a].length || a - b);

  const seeds = new Array(bucketCount).fill(0);
  const slots = new Array(n).fill(-1);
  for (const b of order) {
    const members = buckets[b];
    if (members.length === 0) continue;
    let placed = false;
    for (let seed = 1; seed <= SEED_LIMIT && !placed; seed++) {
      const taken = [];
      for (const k of members) {
        const slot = assetHash(seed, bytes[k]) % n;
        if (slots[slot] !== -1 || taken.includes(slot)) break;
        taken.push(slot);
      }
      if (taken.length !== members.length) continue;
      taken.forEach((slot, j) => (slots[slot] = members[j]));
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) throw new PackError(`no seed up to ${SEED_LIMIT} places bucket ${b} (${members.length} paths)`);
  }
  return { seeds, slots };
}

export function scriptDigest(bytes) {
  return `'sha256-${createHash("sha256").update(bytes).digest("base64")}'`;
}

function walk(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return walk(path);
    return entry.isFile() || statSync(path).isFile() ? [path] : [];
  });
}

/**
 * Reads the files of every mount ({prefix, dir}); a mount whose folder is missing contributes
 * nothing and is reported through `warn`. Returns the assets sorted by path.
 */
export function collect(mounts, warn = () => {}) {
  const assets = [];
  for (const { prefix, dir } of mounts) {
    if (!statSync(dir, { throwIfNoEntry: false })?.isDirectory()) {
      warn(`${dir} does not exist; nothing packed under ${prefix}`);
      continue;
    }
    const base = prefix.replace(/\/+$/, "");
    for (const file of walk(dir)) {
      const path = `${base}/${relative(dir, file).split(sep).join("/")}`;
      assets.push({ path, file, bytes: readFileSync(file) });
    }
  }
  assets.sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
  for (let i = 1; i < assets.length; i++) {
    if (assets[i].path === assets[i - 1].path) {
      throw new PackError(`${assets[i].path} comes from both ${assets[i - 1].file} and ${assets[i].file}`);
    }
  }
  return assets;
}

/** Fails on the first HTML file with an inline script, naming the file and what it carries. */
export function rejectInlineScripts(assets) {
  for (const asset of assets) {
    if (!/\.html?$/i.test(asset.path)) continue;
    const found = inlineScripts(asset.bytes.toString("utf8"));
    if (found.length > 0) {
      throw new PackError(
        `${asset.file} (${asset.path}) carries an inline script, which the content security policy blocks:\n  ` +
          found.join("\n  "),
      );
    }
  }
}

function compress(bytes) {
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// A C++ string literal; octal escapes have a fixed length, so no following character joins them.
function literal(text) {
  let out = '"';
  for (const b of Buffer.from(text, "utf8")) {
    if (b === 0x22 || b === 0x5c) out += `\\${String.fromCharCode(b)}`;
    else if (b >= 0x20 && b < 0x7f && b !== 0x3f) out += String.fromCharCode(b);
    else out += `\\${b.toString(8).padStart(3, "0")}`;
  }
  return `${out}"`;
}

function byteRows(bytes) {
  const rows = [];
  for (let i = 0; i < bytes.length; i += 20) {
    rows.push(`    ${Array.from(bytes.subarray(i, i + 20), (b) => `${b},`).join("")}`);
  }
  return rows.join("\n");
}

/** The whole C++ source for the assets (as from collect), deterministic for the same input. */
export function generate(assets) {
  rejectInlineScripts(assets);
  const { seeds, slots } = perfectHash(assets.map((a) => a.path));
  const digests = assets
    .filter((a) => /\.m?js$/i.test(a.path))
    .map((a) => scriptDigest(a.bytes))
    .sort();

  const out = [
    "// Generated by tools/pack-assets/pack-assets.mjs from the built pages; do not edit.",
    '#include "config/built_assets.hpp"',
    "",
    "#include <cstddef>",
    "#include <cstdint>",
    "#include <string_view>",
    "",
  ];
  const bodies = slots.map((k) => compress(assets[k].bytes));
  bodies.forEach((body, slot) => {
    out.push(`static const unsigned char BODY_${slot}[] = {`, byteRows(body), "};", "");
  });
  if (slots.length > 0) {
    out.push("static const platform::Asset ENTRIES[] = {");
    slots.forEach((k, slot) => {
      const { path } = assets[k];
      out.push(`    {${literal(path)}, ${literal(mimeType(path))}, BODY_${slot}, ${bodies[slot].length}},`);
    });
    out.push("};", "");
    out.push(`static const std::uint32_t SEEDS[] = {${seeds.join(", ")}};`, "");
  }
  if (digests.length > 0) {
    out.push("static const std::string_view SCRIPT_DIGESTS[] = {");
    for (const digest of digests) out.push(`    ${literal(digest)},`);
    out.push("};", "");
  }
  const entries = slots.length > 0 ? "ENTRIES" : "{}";
  const seedList = slots.length > 0 ? "SEEDS" : "{}";
  const digestList = digests.length > 0 ? "SCRIPT_DIGESTS" : "{}";
  out.push(
    "const platform::AssetTable& config::built_assets() {",
    `  static const platform::AssetTable table{${entries}, ${seedList}, ${digestList}};`,
    "  return table;",
    "}",
    "",
  );
  return out.join("\n");
}

function parseArgs(argv) {
  const mounts = [];
  let out;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = argv[i + 1];
    if (arg === "--out" && value) {
      out = value;
      i++;
    } else if (arg === "--mount" && value && value.includes("=")) {
      const at = value.indexOf("=");
      const prefix = value.slice(0, at);
      if (!prefix.startsWith("/")) throw new PackError(`mount prefix ${prefix} must start with "/"`);
      mounts.push({ prefix, dir: value.slice(at + 1) });
      i++;
    } else {
      throw new PackError(`unexpected argument ${arg}`);
    }
  }
  if (!out || mounts.length === 0) {
    throw new PackError("usage: pack-assets.mjs --out FILE.cpp --mount /PREFIX=DIR [--mount ...]");
  }
  return { out, mounts };
}

function main(argv) {
  try {
    const { out, mounts } = parseArgs(argv);
    const assets = collect(mounts, (message) => console.error(`pack-assets: warning: ${message}`));
    const source = generate(assets);
    // Written aside and renamed, so a failed run never leaves a half file that looks up to date.
    writeFileSync(`${out}.tmp`, source);
    renameSync(`${out}.tmp`, out);
    console.log(`pack-assets: ${assets.length} file(s) packed into ${out}`);
  } catch (error) {
    if (!(error instanceof PackError)) throw error;
    console.error(`pack-assets: ${error.message}`);
    process.exit(1);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  main(process.argv.slice(2));
}
