// Reply rendering: Markdown to safe HTML, with code highlighting and math on first need.
export { escapeHtml, looksLikeMath, safeUrl } from "./text";
export { loadMath, markdown } from "./markdown";
export { createBlockRenderer, type BlockRenderer } from "./blocks";
export { default as MarkdownView } from "./MarkdownView.svelte";
