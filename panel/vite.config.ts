import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vitest/config";

// The app serves this page at "/panel/index.html" with its assets under "/panel/".
export default defineConfig({
  base: "/panel/",
  plugins: [svelte()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset a file of its own, served from 'self' like the rest of the page.
    assetsInlineLimit: 0,
    // The module preload polyfill is an extra script we do not need in WebKitGTK or Chromium.
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
