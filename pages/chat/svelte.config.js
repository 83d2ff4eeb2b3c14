import adapter from "@sveltejs/adapter-static";

/** @type {import('@sveltejs/kit').Config} */
export default {
  kit: {
    // One HTML file for every route: the app serves it for any path it has no asset for.
    adapter: adapter({ pages: "build", assets: "build", fallback: "index.html", strict: true }),
    // A newer build of the page is looked for once an hour.
    version: { pollInterval: 3_600_000 },
  },
};
