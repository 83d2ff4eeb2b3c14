// A single-page app: nothing is rendered ahead, every route is drawn in the window.
export const ssr = false;
export const prerender = false;
