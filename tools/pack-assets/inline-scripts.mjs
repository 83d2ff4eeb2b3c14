// Finds the script in an HTML file that the content security policy would block: a <script>
// with code in it, an event-handler attribute (on...), or a javascript: URL in any attribute.
// A small tokenizer rather than a regular expression, so quoted ">" and comments don't fool it.

const SPACE = /[\t\n\f\r ]/;
// Raw-text elements: their content is never markup.
const RAW = new Set(["script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"]);

function lineOf(html, index) {
  let line = 1;
  for (let i = 0; i < index; i++) if (html.charCodeAt(i) === 10) line++;
  return line;
}

// What a browser sees of an attribute value once it is a URL: entities decoded, tabs and line
// breaks dropped, leading controls and spaces trimmed.
function urlText(value) {
  return value
    .replace(/&#x([0-9a-f]+);?/gi, (_, hex) => String.fromCodePoint(Number.parseInt(hex, 16) || 0))
    .replace(/&#([0-9]+);?/g, (_, dec) => String.fromCodePoint(Number.parseInt(dec, 10) || 0))
    .replace(/&colon;/gi, ":")
    .replace(/&tab;/gi, "\t")
    .replace(/&newline;/gi, "\n")
    .replace(/[\t\n\r]/g, "")
    .replace(/^[\u0000-\u0020]+/, "");
}

// Reads the attributes from `at` (just after the tag name) to the end of the tag.
function readAttributes(html, at) {
  const attrs = [];
  let i = at;
  for (;;) {
    while (i < html.length && (SPACE.test(html[i]) || html[i] === "/")) i++;
    if (i >= html.length || html[i] === ">") return { attrs, end: i + 1 };
    const start = i;
    i++;
    while (i < html.length && !SPACE.test(html[i]) && !"/>=".includes(html[i])) i++;
    const name = html.slice(start, i).toLowerCase();
    let value = "";
    let j = i;
    while (j < html.length && SPACE.test(html[j])) j++;
    if (html[j] === "=") {
      j++;
      while (j < html.length && SPACE.test(html[j])) j++;
      const quote = html[j];
      if (quote === '"' || quote === "'") {
        const close = html.indexOf(quote, j + 1);
        const stop = close < 0 ? html.length : close;
        value = html.slice(j + 1, stop);
        i = stop + 1;
      } else {
        const begin = j;
        while (j < html.length && !SPACE.test(html[j]) && html[j] !== ">") j++;
        value = html.slice(begin, j);
        i = j;
      }
    }
    attrs.push({ name, value, index: start });
  }
}

/** Returns one line per finding, e.g. "line 12: <script> with inline code"; empty when clean. */
export function inlineScripts(html) {
  const found = [];
  let i = 0;
  while (i < html.length) {
    const lt = html.indexOf("<", i);
    if (lt < 0) break;
    if (html.startsWith("<!--", lt)) {
      const end = html.indexOf("-->", lt + 4);
      i = end < 0 ? html.length : end + 3;
      continue;
    }
    const next = html[lt + 1] ?? "";
    if (next === "!" || next === "?" || next === "/") {
      const end = html.indexOf(">", lt);
      i = end < 0 ? html.length : end + 1;
      continue;
    }
    if (!/[a-zA-Z]/.test(next)) {
      i = lt + 1;
      continue;
    }
    let nameEnd = lt + 1;
    while (nameEnd < html.length && !SPACE.test(html[nameEnd]) && !"/>".includes(html[nameEnd])) nameEnd++;
    const tag = html.slice(lt + 1, nameEnd).toLowerCase();
    const { attrs, end } = readAttributes(html, nameEnd);
    for (const { name, value, index } of attrs) {
      if (name.startsWith("on")) {
        found.push(`line ${lineOf(html, index)}: <${tag}> has the event handler ${name}`);
      } else if (/^javascript:/i.test(urlText(value))) {
        found.push(`line ${lineOf(html, index)}: <${tag}> has a javascript: URL in ${name}`);
      }
    }
    i = end;
    if (RAW.has(tag)) {
      const close = html.toLowerCase().indexOf(`</${tag}`, i);
      const stop = close < 0 ? html.length : close;
      if (tag === "script" && html.slice(i, stop).trim() !== "") {
        found.push(`line ${lineOf(html, lt)}: <script> with inline code`);
      }
      i = stop;
    }
  }
  return found;
}
