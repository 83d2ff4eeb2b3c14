import { mount } from "svelte";
import App from "./App.svelte";
import "@vemlo/shared/fonts.css";
import "@vemlo/shared/tokens.css";
import "./app.css";

const target = document.getElementById("app");
if (!target) throw new Error("#app is declared in index.html");

mount(App, { target });

// A menu-bar panel has no page context menu.
window.addEventListener("contextmenu", (event) => event.preventDefault());
