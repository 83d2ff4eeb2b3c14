import assert from "node:assert/strict";
import { test } from "node:test";
import { inlineScripts } from "./inline-scripts.mjs";

const clean = {
  "external scripts, empty or white space only": '<script type="module" src="/a.js"></script><script src="/b.js">\n  </script>',
  "inline styles, style elements": '<div style="color: red"></div><style>a::before{content:"<script>x</script>"}</style>',
  "a > inside a quoted attribute": '<a title="a > b" href="https://example.com/?q=javascript:">x</a>',
  "script-like text in a comment": "<!-- <script>alert(1)</script> <a onclick=x> -->",
  "script text inside a textarea": "<textarea><script>x()</script></textarea>",
  "attributes that merely contain on": '<div data-one="1" icon="x" aria-controls="on"></div>',
  "text that mentions javascript:": "<p>javascript: is blocked</p>",
  "the SvelteKit body after the boot move": '<div style="display: contents"><script src="/_app/immutable/boot.1.js"></script></div>',
};

const dirty = {
  "inline code": ["<script>alert(1)</script>", /<script> with inline code/],
  "inline code with a src": ['<script src="/a.js">alert(1)</script>', /<script> with inline code/],
  "upper-case tag": ["<SCRIPT>alert(1)</SCRIPT>", /<script> with inline code/],
  "a data block": ['<script type="application/json">{}</script>', /<script> with inline code/],
  "a script inside svg": ["<svg><script>alert(1)</script></svg>", /<script> with inline code/],
  "an event handler": ['<img src="x.png" onerror="alert(1)">', /<img> has the event handler onerror/],
  "an upper-case, unquoted handler": ["<body ONLOAD=go()>", /<body> has the event handler onload/],
  "a handler after a quoted >": ['<div title=">" onclick="x()">', /event handler onclick/],
  "a javascript: link": ['<a href="javascript:alert(1)">x</a>', /<a> has a javascript: URL in href/],
  "a javascript: URL with case, spaces and tabs": ['<a href="  JavaS&#x09;cript:x">x</a>', /javascript: URL in href/],
  "a javascript: URL spelled with entities": ["<iframe src='&#106;avascript&colon;x'></iframe>", /javascript: URL in src/],
  "a javascript: form action": ["<form action=javascript:x></form>", /javascript: URL in action/],
};

test("clean HTML passes", () => {
  for (const [name, html] of Object.entries(clean)) assert.deepEqual(inlineScripts(html), [], name);
});

test("each kind of inline script is found", () => {
  for (const [name, [html, want]] of Object.entries(dirty)) {
    const found = inlineScripts(html);
    assert.equal(found.length, 1, `${name}: ${found.join("; ")}`);
    assert.match(found[0], want, name);
  }
});

test("findings carry their line", () => {
  const html = "<!doctype html>\n<html>\n<body>\n<script>\nboot()\n</script>\n<a onclick=x>\n";
  assert.deepEqual(inlineScripts(html), [
    "line 4: <script> with inline code",
    "line 7: <a> has the event handler onclick",
  ]);
});
