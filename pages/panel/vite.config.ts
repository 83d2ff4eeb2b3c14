import { svelte } from "@sveltejs/vite-plugin-svelte";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The Latin faces are asked for with the page itself rather than once the stylesheet has been
// applied: text waits for its font, so a late font delays the panel's first frame.
function preloadFonts(): Plugin {
  return {
    name: "vemlo-preload-fonts",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, context) {
        const fonts = Object.keys(context.bundle ?? {}).filter((file) => /-latin-wght-normal-[^/]*\.woff2$/.test(file));
        return fonts.map((file) => ({
          tag: "link",
          attrs: { rel: "preload", as: "font", type: "font/woff2", href: `/panel/${file}`, crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

// The app serves this page at "/panel/index.html" with its assets under "/panel/".
export default defineConfig({
  base: "/panel/",
  plugins: [svelte(), preloadFonts()],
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
