import adapter from "@sveltejs/adapter-static";

// VEMLO_CHAT_OUT builds into another folder, so two builds of the page can run side by side.
const out = process.env.VEMLO_CHAT_OUT || "build";

/** @type {import('@sveltejs/kit').Config} */
export default {
  kit: {
    // One HTML file for every route: the app serves it for any path it has no asset for.
    adapter: adapter({ pages: out, assets: out, fallback: "index.html", strict: true }),
    outDir: out === "build" ? ".svelte-kit" : `.svelte-kit-${out}`,
    // A newer build of the page is looked for once an hour.
    version: { pollInterval: 3_600_000 },
  },
};
