// Hostile Markdown for the renderer: each case must come out with no script, no event
// attribute and no unsafe target. Shared by the unit test and the browser test, which streams
// the same texts as a reply into the real page.

/** @type {{ name: string, text: string }[]} */
export const XSS_CASES = [
  { name: "img onerror", text: '<img src=x onerror="window.__pwned=1">' },
  { name: "svg onload", text: '<svg onload="window.__pwned=1"></svg>' },
  { name: "iframe srcdoc", text: '<iframe srcdoc="<script>parent.__pwned=1</script>"></iframe>' },
  { name: "script block", text: "<script>window.__pwned=1</script>\n\nafter" },
  { name: "inline raw html", text: 'hello <b onclick="window.__pwned=1">bold</b> <a href="javascript:window.__pwned=1">x</a>' },
  { name: "javascript: link", text: "[click](javascript:window.__pwned=1)" },
  { name: "mixed-case scheme", text: "[click](JaVaScRiPt:window.__pwned=1)" },
  { name: "entity-obfuscated scheme", text: "[click](jav&#x61;script:window.__pwned=1) [two](&#106;avascript:window.__pwned=1)" },
  { name: "angle-bracket target", text: "[click](<javascript:window.__pwned=1>)" },
  { name: "data: link", text: "[click](data:text/html;base64,PHNjcmlwdD5wYXJlbnQuX19wd25lZD0xPC9zY3JpcHQ+)" },
  { name: "javascript: image", text: "![alt](javascript:window.__pwned=1)" },
  { name: "data: image", text: "![pic](data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9InBhcmVudC5fX3B3bmVkPTEiLz4=)" },
  { name: "reference link to javascript:", text: "[click][evil]\n\n[evil]: javascript:window.__pwned=1" },
  { name: "autolink scheme", text: "<javascript:window.__pwned=1>" },
  { name: "link title", text: '[t](https://example.com "x\\" onmouseover=\\"window.__pwned=1")' },
  { name: "href quote break-out", text: '[t](https://example.com/"onmouseover="window.__pwned=1)' },
  { name: "code fence info string", text: '```"><img src=x onerror=window.__pwned=1>\ncode\n```' },
  { name: "html in code", text: "```html\n<script>window.__pwned=1</script>\n```" },
  { name: "KaTeX href", text: "$\\href{javascript:window.__pwned=1}{click}$" },
  { name: "KaTeX url", text: "$$\\url{javascript:window.__pwned=1}$$" },
  { name: "KaTeX htmlData", text: "$\\htmlData{onclick=window.__pwned=1}{x}$" },
  { name: "KaTeX htmlStyle", text: "$\\htmlStyle{background:url(javascript:window.__pwned=1)}{x}$" },
  { name: "table cell html", text: "| a |\n|---|\n| <img src=x onerror=window.__pwned=1> |" },
  { name: "style block", text: "<style>body{background:url(javascript:window.__pwned=1)}</style>" },
  { name: "object and embed", text: '<object data="javascript:window.__pwned=1"></object><embed src="javascript:window.__pwned=1">' },
  { name: "math tag", text: '<math><mtext><table><mglyph><style><img src=x onerror="window.__pwned=1">' },
];
