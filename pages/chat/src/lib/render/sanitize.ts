// The last gate before a block's HTML enters the page. The renderer already escapes raw HTML and
// filters targets; this pass holds even if marked, highlight.js or KaTeX ever emit something they
// should not.
import DOMPurify from "dompurify";
import { escapeHtml, safeUrl } from "./text";

const URL_ATTRIBUTES = new Set(["href", "xlink:href"]);
// Nothing the renderer makes loads a resource; an attribute that could is dropped outright.
const LOADING_ATTRIBUTES = new Set(["src", "srcset", "action", "formaction", "background", "poster", "ping", "data"]);

// The renderer's own instance, configured once: parsing the options on every call cost more than
// sanitising a streamed block.
let purify: ReturnType<typeof DOMPurify> | undefined;

function prepare(): ReturnType<typeof DOMPurify> {
  const instance = DOMPurify(window);
  instance.setConfig({
    ADD_ATTR: ["target"],
    FORBID_TAGS: ["style", "form"],
  });
  instance.addHook("uponSanitizeAttribute", (_node, data) => {
    const name = data.attrName;
    if (LOADING_ATTRIBUTES.has(name)) data.keepAttr = false;
    else if (URL_ATTRIBUTES.has(name) && !safeUrl(data.attrValue.trim())) data.keepAttr = false;
    else if (name === "style" && /url\s*\(|expression\s*\(|@import/i.test(data.attrValue)) data.keepAttr = false;
  });
  instance.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName !== "A") return;
    const href = node.getAttribute("href");
    // A fragment stays in the page; any other link opens outside it, with no referrer.
    if (href === null || href.startsWith("#")) node.removeAttribute("target");
    else {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noreferrer");
    }
  });
  return instance;
}

export function sanitize(html: string): string {
  // Without a DOM (never in the page) nothing can be checked, so nothing is let through as markup.
  if (!DOMPurify.isSupported) return escapeHtml(html);
  purify ??= prepare();
  return purify.sanitize(html);
}
