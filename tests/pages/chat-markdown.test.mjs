// Replies rendered as Markdown in the real chat page, in Debian's Chromium against
// tools/fake-vemlo: hostile replies leave nothing that runs, loads or navigates away, and an
// ordinary one shows its code, table, links and math (the math module loaded on first need,
// under the page's content security policy).
import assert from "node:assert/strict";
import { join } from "node:path";
import { test } from "node:test";
import { ARTIFACTS, REPO } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const { XSS_CASES } = await import(join(REPO, "pages", "chat", "src", "lib", "render", "xss-cases.js"));

const BOUND = { timeout: 120_000 };

const app = useChatPage();

const scenario = (reply) => ({
  account: { id: "did:key:z6MkTalk", nickname: "ada" },
  server: { running: true },
  sessions: [],
  agent: { tokenMs: 0, thinking: "", reply },
});

async function openPage() {
  const { page, problems } = await app.open("/");
  await page.getByRole("textbox", { name: "Message" }).waitFor({ timeout: 20_000 });
  return { page, problems };
}

/** Sends a prompt whose reply is `reply` and waits until that reply has ended. */
async function receive(page, reply, count) {
  await app.fake.scenario("PATCH", { agent: { reply } });
  await page.getByRole("textbox", { name: "Message" }).fill(`reply ${count}`);
  await page.keyboard.press("Enter");
  // The newest turns, not a count of replies: a long thread lets its oldest ones go from the page.
  await page.waitForFunction(
    (count) => {
      const turns = document.querySelector(".thread")?.children ?? [];
      const [ask, reply] = [turns[turns.length - 2], turns[turns.length - 1]];
      return ask?.textContent.trim() === `reply ${count}` && reply?.classList.contains("reply") && reply.getAttribute("aria-busy") === "false";
    },
    count,
    { timeout: 30_000 },
  );
}

// Runs in the page: what in the thread could run, load or leave the page.
function findings() {
  const SAFE = /^(?:https?:|mailto:|#)/i;
  const found = [];
  const thread = document.querySelector(".thread");
  for (const element of thread.querySelectorAll("script, iframe, object, embed, frame, style, link, meta, base, form, img, video, audio, source")) {
    found.push(`element ${element.localName}`);
  }
  for (const element of thread.querySelectorAll("*")) {
    for (const { name, value } of element.attributes) {
      if (name.startsWith("on")) found.push(`${name} on ${element.localName}`);
      if (["src", "srcset", "srcdoc", "action", "formaction", "data"].includes(name)) found.push(`${name} on ${element.localName}`);
      if ((name === "href" || name === "xlink:href") && !SAFE.test(value)) found.push(`href ${value}`);
      if (/javascript:|data:/i.test(value)) found.push(`${name}=${value}`);
    }
  }
  return found;
}

test("hostile replies leave nothing that runs, loads or navigates away", BOUND, async () => {
  await app.control("PUT", scenario("Ready."));
  const { page, problems } = await openPage();
  let count = 0;
  for (const { name, text } of XSS_CASES) {
    await receive(page, text, ++count);
    assert.deepEqual(await page.evaluate(findings), [], name);
  }
  // KaTeX ran on the math cases (so \href and \htmlData were really tried), with its fonts as files.
  await page.locator(".reply .katex").first().waitFor();
  // Hover and click everything a reply holds: nothing may run.
  for (const element of await page.locator(".reply .md *").all()) await element.hover({ timeout: 2_000 }).catch(() => {});
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

const ORDINARY = [
  "## Tides",
  "",
  "The **moon** pulls the sea; see [the notes](https://example.com/tides) or [above](#top).",
  "",
  "| body | pull |",
  "|---|---|",
  "| moon | strong |",
  "| sun | weaker |",
  "",
  "```python",
  "def height(t):",
  "    return 2 * t  # metres",
  "```",
  "",
  "Inline $a^2 + b^2 = c^2$, a price of $5 and $6, and a display:",
  "",
  "$$",
  "\\int_0^1 x\\,dx = \\frac{1}{2}",
  "$$",
].join("\n");

test("an ordinary reply shows its heading, table, highlighted code with Copy, links and math", BOUND, async () => {
  await app.control("PUT", scenario(ORDINARY));
  const { page, problems } = await openPage();
  await receive(page, ORDINARY, 1);
  const reply = page.locator(".reply .md");
  await reply.locator("h2", { hasText: "Tides" }).waitFor();
  assert.equal(await reply.locator("table tr").count(), 3);
  assert.equal(await reply.locator(".code .code-head span").innerText(), "python");
  assert.ok((await reply.locator(".code code .hljs-keyword").count()) > 0, "the code is highlighted");
  const outside = reply.locator('a[href="https://example.com/tides"]');
  assert.equal(await outside.getAttribute("target"), "_blank");
  assert.equal(await outside.getAttribute("rel"), "noreferrer");
  assert.equal(await reply.locator('a[href="#top"]').getAttribute("target"), null, "a fragment stays in the page");
  // Math typesets once its module has loaded, with KaTeX's fonts fetched as files.
  await reply.locator(".math .katex-display").waitFor();
  assert.equal(await reply.locator("p .katex").count(), 1, "the price stays text");
  assert.match(await reply.locator("p", { hasText: "price" }).innerText(), /\$5 and \$6/);
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() =>
    performance.getEntriesByType("resource").map((entry) => entry.name).filter((name) => /KaTeX_/.test(name)),
  );
  assert.ok(fonts.length > 0 && fonts.every((name) => name.startsWith(app.server.origin)), fonts.join("\n"));
  await page.screenshot({ path: join(ARTIFACTS, "chat-markdown.png") });

  // Copy takes the code alone, without the block's header, and says so.
  await app.browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.server.origin });
  await reply.locator(".code-head").getByRole("button", { name: "Copy" }).click();
  await page.getByRole("status").locator("li").filter({ hasText: "Copied" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "def height(t):\n    return 2 * t  # metres");
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
