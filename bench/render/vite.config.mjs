// Bundles the bench page of the rendering benchmarks with the chat page's own render module
// (pages/chat/src/lib/render), built as the page builds it: the math module stays a chunk of its
// own, loaded on first need. Output: BENCH_RENDER_OUT (bench/render-stream.mjs sets it).
import { svelte } from "@sveltejs/vite-plugin-svelte";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, "..", "..");

export default defineConfig({
  root: here,
  base: "/",
  logLevel: "warn",
  plugins: [svelte({ configFile: false })],
  resolve: { alias: { $lib: join(root, "pages", "chat", "src", "lib") } },
  build: {
    outDir: process.env.BENCH_RENDER_OUT ?? join(root, "build", "bench-render"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // Readable stacks in a profile; the chat page's own build minifies, which changes little here.
    minify: true,
  },
});
