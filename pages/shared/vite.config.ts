import { svelte } from "@sveltejs/vite-plugin-svelte";
import { defineConfig } from "vitest/config";

// Nothing here is built on its own: the pages bundle these sources, and Vite serves the tests.
export default defineConfig({
  plugins: [svelte()],
  // Svelte's client runtime, as in the pages (see vitest-runes.ts).
  resolve: { conditions: ["browser"] },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "./vitest-runes.ts",
  },
});
