import { sveltekit } from "@sveltejs/kit/vite";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// KaTeX's stylesheet names each font three times (woff2, woff, truetype). WebKitGTK and every
// engine the page runs in take woff2, so the other two would only be packed, never fetched.
const woff2Only: Plugin = {
  name: "katex-woff2-only",
  enforce: "pre",
  transform(code, id) {
    if (!/[\\/]katex[\\/]dist[\\/]katex(\.min)?\.css$/.test(id)) return null;
    return { code: code.replace(/,\s*url\([^)]*\.(?:woff|ttf)\)\s*format\("(?:woff|truetype)"\)/g, ""), map: null };
  },
};

export default defineConfig(({ mode }) => ({
  plugins: [woff2Only, sveltekit()],
  build: {
    // Fonts and images stay files served from 'self', never data: URLs inside the CSS or JS.
    assetsInlineLimit: 0,
    // The adapter's own write step dominates this small build; its timing report is noise.
    rolldownOptions: { checks: { pluginTimings: false } },
  },
  // Svelte's client runtime in the tests too, so effects run and reactive sets react (see
  // ../shared/vitest-runes.ts).
  resolve: mode === "test" ? { conditions: ["browser"] } : {},
  test: {
    include: ["src/**/*.test.ts", "scripts/**/*.test.js"],
    environment: "../shared/vitest-runes.ts",
  },
}));
