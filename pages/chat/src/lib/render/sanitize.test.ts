// @vitest-environment jsdom
// The final pass on its own: what it must take out even if a converter ever let it through.
import { describe, expect, test } from "vitest";
import { sanitize } from "./sanitize";

describe("sanitize", () => {
  test.each([
    ["a script", "<p>a<script>alert(1)</script></p>", "<p>a</p>"],
    ["an event attribute", '<span onclick="alert(1)">x</span>', "<span>x</span>"],
    ["an unsafe link target", '<a href="javascript:alert(1)">x</a>', "<a>x</a>"],
    ["a data: link target", '<a href="data:text/html,x">x</a>', "<a>x</a>"],
    ["an image's source", '<img src="https://e.example/a.png" alt="a">', '<img alt="a">'],
    ["a style that loads", '<span style="background:url(https://e.example/t)">x</span>', "<span>x</span>"],
    ["a style element", "<style>p{color:red}</style><p>x</p>", "<p>x</p>"],
    ["a form", '<form action="https://e.example"><button>x</button></form>', "<button>x</button>"],
    ["an svg xlink target", '<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>', "<svg><a><text>x</text></a></svg>"],
    ["an outside link without target", '<a href="https://e.example">x</a>', '<a href="https://e.example" target="_blank" rel="noreferrer">x</a>'],
    ["a fragment link made to open outside", '<a href="#top" target="_blank">x</a>', '<a href="#top">x</a>'],
    ["KaTeX's inline sizes", '<span class="strut" style="height:0.8em;">x</span>', '<span class="strut" style="height:0.8em;">x</span>'],
    ["the Copy button", '<button type="button" data-copy="">Copy</button>', '<button type="button" data-copy="">Copy</button>'],
  ])("%s", (_name, html, expected) => {
    expect(sanitize(html)).toBe(expected);
  });
});
