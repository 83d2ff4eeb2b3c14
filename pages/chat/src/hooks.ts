// The program opens its chat window at "index.html" (the page file itself): that is the home
// route, not a page of its own.
import type { Reroute } from "@sveltejs/kit";

export const reroute: Reroute = ({ url }) => (url.pathname === "/index.html" ? "/" : undefined);
