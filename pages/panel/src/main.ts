import { hydrate, mount } from "svelte";
import App from "./App.svelte";
import { invoke } from "./lib/shell";
import "@vemlo/shared/fonts.css";
import "@vemlo/shared/tokens.css";
import "./app.css";

const target = document.getElementById("app");
if (!target) throw new Error("#app is declared in index.html");

// The built page carries the first view already (vite.config.ts); the dev server's does not.
if (target.firstChild) hydrate(App, { target });
else mount(App, { target });

// The native side ends the panel's warm-up on this: the second frame is asked for inside the
// first, so the first one has reached the screen by then.
requestAnimationFrame(() => requestAnimationFrame(() => void invoke("panel_ready").catch(() => {})));

// A menu-bar panel has no page context menu.
window.addEventListener("contextmenu", (event) => event.preventDefault());
