import { sveltekit } from "@sveltejs/kit/vite";
import { defineConfig } from "vitest/config";

export default defineConfig(({ mode }) => ({
  plugins: [sveltekit()],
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
