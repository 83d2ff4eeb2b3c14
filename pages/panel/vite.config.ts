import { svelte } from "@sveltejs/vite-plugin-svelte";
import { createServer, type Plugin } from "vite";
import { defineConfig } from "vitest/config";

const TARGET = '<div id="app"></div>';

// The first view ships as markup in the page, which the script takes over in place (main.ts):
// building those elements in script was most of the page's start-up. It is the panel as it
// stands before the native side's first records, which is what the script draws first anyway.
function prerender(): Plugin {
  let root = "";
  return {
    name: "vemlo-prerender",
    apply: "build",
    configResolved(config) {
      root = config.root;
    },
    transformIndexHtml: {
      order: "pre",
      async handler(html) {
        if (!html.includes(TARGET)) throw new Error(`index.html has no ${TARGET} to fill`);
        const server = await createServer({
          configFile: false,
          root,
          plugins: [svelte()],
          server: { middlewareMode: true, hmr: false },
          appType: "custom",
          logLevel: "error",
        });
        try {
          const { render } = await server.ssrLoadModule("svelte/server");
          const { default: App } = await server.ssrLoadModule("/src/App.svelte");
          const body = render(App).body;
          return html.replace(TARGET, () => `<div id="app">${body}</div>`);
        } finally {
          await server.close();
        }
      },
    },
  };
}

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
  plugins: [svelte(), prerender(), preloadFonts()],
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
