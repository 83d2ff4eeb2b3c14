import { sveltekit } from "@sveltejs/kit/vite";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [sveltekit()],
  build: {
    // Fonts and images stay files served from 'self', never data: URLs inside the CSS or JS.
    assetsInlineLimit: 0,
    // The adapter's own write step dominates this small build; its timing report is noise.
    rolldownOptions: { checks: { pluginTimings: false } },
  },
  test: {
    include: ["src/**/*.test.ts", "scripts/**/*.test.js"],
    environment: "node",
  },
});
