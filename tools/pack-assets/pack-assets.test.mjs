import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { brotliDecompressSync } from "node:zlib";
import { assetHash, collect, generate, mimeType, perfectHash } from "./pack-assets.mjs";

const TOOL = join(dirname(fileURLToPath(import.meta.url)), "pack-assets.mjs");
const REPO = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const scratch = mkdtempSync(join(tmpdir(), "pack-assets-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

let dirs = 0;
function tree(files) {
  const root = join(scratch, `tree-${dirs++}`);
  for (const [path, body] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), body);
  }
  return root;
}

function pack(args) {
  return spawnSync(process.execPath, [TOOL, ...args], { encoding: "utf8" });
}

// Reads the generated C++ back the way the program's table is laid out.
function readTable(source) {
  const bodies = new Map();
  for (const m of source.matchAll(/static const unsigned char (BODY_\d+)\[\] = \{([^}]*)\};/g)) {
    bodies.set(m[1], Buffer.from(m[2].split(",").filter((s) => s.trim() !== "").map(Number)));
  }
  const unescape = (s) => Buffer.from(JSON.parse(`"${s}"`.replace(/\\([0-7]{3})/g, (_, o) => `\\u00${Number.parseInt(o, 8).toString(16).padStart(2, "0")}`)), "latin1").toString("utf8");
  const entries = [...source.matchAll(/^ {4}\{"((?:[^"\\]|\\.)*)", "((?:[^"\\]|\\.)*)", (BODY_\d+), (\d+)\},$/gm)].map(
    (m) => ({ path: unescape(m[1]), mime: m[2], body: bodies.get(m[3]), size: Number(m[4]) }),
  );
  const seeds = (/SEEDS\[\] = \{([^}]*)\}/.exec(source)?.[1] ?? "").split(",").filter((s) => s.trim()).map(Number);
  const digests = [...source.matchAll(/^ {4}"('sha256-[^']+')",$/gm)].map((m) => m[1]);
  return { entries, seeds, digests };
}

// An independent BigInt version of the program's asset hash: FNV-1a, then the finaliser.
function fnv(seed, text) {
  let h = BigInt((0x811c9dc5 ^ seed) >>> 0);
  for (const b of Buffer.from(text, "utf8")) h = ((h ^ BigInt(b)) * 0x01000193n) & 0xffffffffn;
  return h;
}
function hash(seed, text) {
  let h = fnv(seed, text);
  h ^= h >> 16n;
  h = (h * 0x85ebca6bn) & 0xffffffffn;
  h ^= h >> 13n;
  h = (h * 0xc2b2ae35n) & 0xffffffffn;
  h ^= h >> 16n;
  return Number(h);
}
function find(table, path) {
  if (table.entries.length === 0) return undefined;
  const bucket = hash(0, path) % table.seeds.length;
  const slot = hash(table.seeds[bucket], path) % table.entries.length;
  return table.entries[slot].path === path ? table.entries[slot] : undefined;
}

test("the asset hash is FNV-1a from the seeded basis with the 32-bit finaliser", () => {
  // The reference's FNV-1a part against the published vectors, so the comparison means something.
  for (const [text, want] of [["", 0x811c9dc5n], ["a", 0xe40c292cn], ["foobar", 0xbf9cf968n]]) {
    assert.equal(fnv(0, text), want, text);
  }
  for (const seed of [0, 1, 7, 0x7fffffff, 0xffffffff]) {
    for (const text of ["", "/index.html", "/fonts/ünïcode.woff2"]) {
      assert.equal(assetHash(seed, Buffer.from(text)), hash(seed, text), `${seed} ${text}`);
    }
  }
});

describe("perfect hash", () => {
  const sets = {
    one: ["/index.html"],
    two: ["/index.html", "/panel/index.html"],
    "five, one bucket of a size": ["/a", "/b", "/c", "/d", "/e"],
    "non-ASCII": ["/fonts/ünïcode.woff2", "/日本.txt", "/index.html"],
    // Powers of two: without the finaliser, FNV-1a modulo 2^k sees only the low bits of seeds
    // and bytes, and some of these sets could not be placed at all.
    ...Object.fromEntries(
      [8, 16, 64, 256, 300].map((count) => [
        `${count} asset-like paths`,
        Array.from({ length: count }, (_, i) => `/_app/immutable/chunks/${((i + 1) * 2654435761 >>> 0).toString(36)}.js`),
      ]),
    ),
    "paths whose bytes agree in their low bits": ["/a.js", "/i.js", "/q.js", "/y.js", "/A.js", "/I.js", "/Q.js", "/Y.js"],
  };
  for (const [name, keys] of Object.entries(sets)) {
    test(`every key lands in its own slot: ${name}`, () => {
      const { seeds, slots } = perfectHash(keys);
      assert.equal(seeds.length, Math.ceil(keys.length / 4));
      assert.deepEqual([...slots].sort((a, b) => a - b), keys.map((_, i) => i));
      const table = { seeds, entries: slots.map((k) => ({ path: keys[k] })) };
      for (const key of keys) assert.equal(find(table, key)?.path, key);
      for (const miss of ["/missing", "/index.htm", "", "/INDEX.HTML"]) assert.equal(find(table, miss), undefined);
    });
  }

  test("the same path twice is refused", () => {
    assert.throws(() => perfectHash(["/a", "/a"]), /twice/);
  });
});

test("MIME types by extension", () => {
  const cases = {
    "/index.html": "text/html; charset=utf-8",
    "/x/app.js": "text/javascript; charset=utf-8",
    "/x/app.mjs": "text/javascript; charset=utf-8",
    "/a.css": "text/css; charset=utf-8",
    "/_app/version.json": "application/json",
    "/favicon.svg": "image/svg+xml",
    "/icon.PNG": "image/png",
    "/favicon.ico": "image/x-icon",
    "/f.woff2": "font/woff2",
    "/f.woff": "font/woff",
    "/f.ttf": "font/ttf",
    "/robots.txt": "text/plain; charset=utf-8",
    "/site.webmanifest": "application/manifest+json",
    "/app.js.map": "application/json",
    "/blob.wasm": "application/octet-stream",
    "/LICENSE": "application/octet-stream",
    "/dir.d/file": "application/octet-stream",
  };
  for (const [path, mime] of Object.entries(cases)) assert.equal(mimeType(path), mime, path);
});

describe("packing", () => {
  const panel = {
    "index.html": '<!doctype html><script type="module" src="/panel/assets/a.js"></script><div style="color:red"></div>',
    "assets/a.js": "console.log('panel')\n",
    "assets/a.css": "body{color:red}",
  };
  const web = {
    "index.html": '<!doctype html><script src="/_app/immutable/boot.1.js"></script>',
    "_app/immutable/boot.1.js": "{ const e = document.currentScript.parentElement; }",
    "_app/immutable/chunks/x.mjs": "export {}",
    "_app/version.json": '{"version":"1"}',
    "empty.txt": "",
  };

  test("the generated table finds every file with its body, type and digest", () => {
    const panelDir = tree(panel);
    const webDir = tree(web);
    const out = join(scratch, "ok.cpp");
    const run = pack(["--out", out, "--mount", `/panel=${panelDir}`, "--mount", `/=${webDir}`]);
    assert.equal(run.status, 0, run.stderr);
    const table = readTable(execFileSync("cat", [out], { encoding: "utf8" }));

    const expected = {
      ...Object.fromEntries(Object.entries(panel).map(([p, b]) => [`/panel/${p}`, b])),
      ...Object.fromEntries(Object.entries(web).map(([p, b]) => [`/${p}`, b])),
    };
    assert.deepEqual(table.entries.map((e) => e.path).sort(), Object.keys(expected).sort());
    for (const [path, body] of Object.entries(expected)) {
      const entry = find(table, path);
      assert.ok(entry, path);
      assert.equal(entry.mime, mimeType(path));
      assert.equal(entry.size, entry.body.length);
      assert.equal(brotliDecompressSync(entry.body).toString("utf8"), body, path);
    }
    for (const miss of ["/chat/abc", "/panel/", "/panel", "/assets/a.js"]) assert.equal(find(table, miss), undefined, miss);

    const scripts = ["/panel/assets/a.js", "/_app/immutable/boot.1.js", "/_app/immutable/chunks/x.mjs"];
    const want = scripts.map((p) => `'sha256-${createHash("sha256").update(expected[p]).digest("base64")}'`).sort();
    assert.deepEqual(table.digests, want);
  });

  test("output depends only on the files, not on the order they were written in", () => {
    const forwards = tree(web);
    const backwards = tree(Object.fromEntries(Object.entries(web).reverse()));
    const a = generate(collect([{ prefix: "/", dir: forwards }]));
    const b = generate(collect([{ prefix: "/", dir: backwards }]));
    assert.equal(a, b);
    assert.equal(generate(collect([{ prefix: "/", dir: forwards }])), a);
  });

  test("an HTML file with an inline script fails the run and names the file", () => {
    const dir = tree({ ...web, "nested/page.html": "<p>\n<button onclick=\"go()\">x</button>" });
    const out = join(scratch, "inline.cpp");
    const run = pack(["--out", out, "--mount", `/=${dir}`]);
    assert.equal(run.status, 1);
    assert.match(run.stderr, /nested\/page\.html/);
    assert.match(run.stderr, /\/nested\/page\.html\) carries an inline script/);
    assert.match(run.stderr, /line 2: <button> has the event handler onclick/);
    assert.equal(existsSync(out), false);
  });

  test("two mounts that yield the same path are refused", () => {
    const run = pack(["--out", join(scratch, "clash.cpp"), "--mount", `/=${tree({ "panel/a.js": "1" })}`, "--mount", `/panel=${tree({ "a.js": "2" })}`]);
    assert.equal(run.status, 1);
    assert.match(run.stderr, /\/panel\/a\.js comes from both/);
  });

  test("a missing folder is reported and the rest is packed", () => {
    const out = join(scratch, "partial.cpp");
    const run = pack(["--out", out, "--mount", `/panel=${join(scratch, "nowhere")}`, "--mount", `/=${tree(web)}`]);
    assert.equal(run.status, 0, run.stderr);
    assert.match(run.stderr, /warning: .*nowhere does not exist/);
    const table = readTable(execFileSync("cat", [out], { encoding: "utf8" }));
    assert.ok(find(table, "/index.html"));
  });

  test("bad arguments are refused with the usage", () => {
    for (const args of [[], ["--out", "x.cpp"], ["--out", "x.cpp", "--mount", "panel=dist"], ["--bogus"]]) {
      const run = pack(args);
      assert.equal(run.status, 1, args.join(" "));
      assert.match(run.stderr, /^pack-assets: /);
    }
  });

  const gxx = spawnSync("g++", ["--version"]).status === 0;
  test("the generated source compiles against the asset headers, empty table included", { skip: !gxx && "no g++" }, () => {
    const cases = { full: [{ prefix: "/panel", dir: tree(panel) }, { prefix: "/", dir: tree(web) }], empty: [] };
    for (const [name, mounts] of Object.entries(cases)) {
      const file = join(scratch, `compile-${name}.cpp`);
      writeFileSync(file, generate(collect(mounts)));
      const includes = ["platform", "support", "config"].map((d) => `-I${join(REPO, d, "include")}`);
      const run = spawnSync("g++", ["-std=c++20", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", ...includes, file], { encoding: "utf8" });
      assert.equal(run.status, 0, `${name}: ${run.stderr}`);
    }
  });

  // The real lookup and decompression of the program, built from its own source, over the
  // generated table: every packed path serves its file, anything else the chat index.
  const lookup = join(REPO, "platform", "core", "assets.cpp");
  const brotli = spawnSync("pkg-config", ["--cflags", "--libs", "libbrotlidec"], { encoding: "utf8" });
  const canLink = gxx && brotli.status === 0 && existsSync(lookup);
  test("the program's own lookup serves every packed file", { skip: !canLink && "no g++, libbrotlidec or platform/core/assets.cpp" }, () => {
    const panelDir = tree(panel);
    const webDir = tree(web);
    const table = join(scratch, "served.cpp");
    writeFileSync(table, generate(collect([{ prefix: "/panel", dir: panelDir }, { prefix: "/", dir: webDir }])));
    const main = join(scratch, "served_main.cpp");
    writeFileSync(
      main,
      `#include "config/built_assets.hpp"
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
// argv: path file ... -- missing-path ...
int main(int argc, char** argv) {
  const auto& table = config::built_assets();
  int bad = 0, i = 1;
  for (; i + 1 < argc && std::string(argv[i]) != "--"; i += 2) {
    std::ifstream in(argv[i + 1], std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    auto served = platform::serve(table, argv[i]);
    if (!served || served->path != argv[i] || served->body != body.str()) { std::printf("wrong %s\\n", argv[i]); bad++; }
  }
  for (++i; i < argc; ++i) {
    auto served = platform::serve(table, argv[i]);
    if (!served || served->path != "/index.html" || !served->html) { std::printf("no fallback for %s\\n", argv[i]); bad++; }
  }
  return bad;
}
`,
    );
    const includes = ["platform", "support", "config"].map((d) => `-I${join(REPO, d, "include")}`);
    const exe = join(scratch, "served");
    const build = spawnSync(
      "g++",
      ["-std=c++20", "-O1", ...includes, main, table, lookup, "-o", exe, ...brotli.stdout.trim().split(/\s+/)],
      { encoding: "utf8" },
    );
    assert.equal(build.status, 0, build.stderr);
    const args = [
      ...Object.keys(panel).flatMap((p) => [`/panel/${p}`, join(panelDir, p)]),
      ...Object.keys(web).flatMap((p) => [`/${p}`, join(webDir, p)]),
      "--",
      "/chat/abc",
      "/panel/",
      "/nope.js",
    ];
    const run = spawnSync(exe, args, { encoding: "utf8" });
    assert.equal(run.status, 0, run.stdout + run.stderr);
  });
});
