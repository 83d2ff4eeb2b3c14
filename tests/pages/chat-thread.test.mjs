// The conversation's thread in the real chat page, in Debian's Chromium against tools/fake-vemlo:
// a long chat opens at its newest message, a very long one draws its older turns only as the reader
// scrolls up to them, a streamed reply is followed until the reader scrolls up, "Scroll to the
// bottom" brings it back, reasoning opens and closes by itself when asked to, tool calls show their
// runs, and a failed reply's Retry sends the message again.
import assert from "node:assert/strict";
import { test } from "node:test";
import { join } from "node:path";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 90_000 };

const app = useChatPage();

const CODE = "```js\nconst tides = (moon) => moon.pull * 2;\n```";
const LONG_ID = "long-chat";
// Forty exchanges, each reply with code and math: far taller than the window.
const longChat = () => {
  const chats = [];
  for (let turn = 1; turn <= 40; turn++) {
    chats.push({ id: `u${turn}`, role: "user", content: `Question ${turn}` });
    chats.push({ id: `a${turn}`, role: "assistant", content: `Answer ${turn}, with $x^${turn}$.\n\n${CODE}\n\nThat is all.` });
  }
  return [{ id: LONG_ID, name: "Tides at length", created_at: 1718000000000, chats }];
};

const scenario = (agent = {}, sessions = longChat()) => ({
  account: { id: "did:key:z6MkTalk", nickname: "ada" },
  server: { running: true },
  sessions,
  agent: { tokenMs: 10, ...agent },
});

function storeSettings(settings) {
  localStorage.setItem("vemlo.settings", JSON.stringify(settings));
}

async function openPage(path, settings = {}) {
  const { page, problems } = await app.open(path, { after: [[storeSettings, settings]] });
  await page.getByRole("textbox", { name: "Message" }).waitFor({ timeout: 20_000 });
  return { page, problems };
}

const message = (page) => page.getByRole("textbox", { name: "Message" });
const down = (page) => page.getByRole("button", { name: "Scroll to the bottom" });
const ended = (page) =>
  page.waitForFunction(() => document.querySelector(".reply:last-child")?.getAttribute("aria-busy") === "false", null, {
    timeout: 60_000,
  });

// Runs in the page: how far the end of the conversation is below what the reader sees.
const below = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".scroller");
    return box.scrollHeight - box.scrollTop - box.clientHeight;
  });
// A frame may show a streamed chunk before the thread has caught up with it: following means the
// end comes back in view within a few frames. On a busy machine a few frames can take seconds; a
// thread that stopped following never comes back while the reply grows below.
const atEnd = (page) =>
  page.waitForFunction(
    () => {
      const box = document.querySelector(".scroller");
      return box.scrollHeight - box.scrollTop - box.clientHeight < 40;
    },
    null,
    { timeout: 10_000 },
  );
const replyLength = (page) => page.evaluate(() => document.querySelector(".reply:last-child")?.textContent.length ?? 0);

async function send(page, text) {
  await message(page).fill(text);
  await message(page).press("Enter");
  await page.locator(".ask").filter({ hasText: text }).waitFor();
}

test("a long chat opens at its newest message", BOUND, async () => {
  await app.control("PUT", scenario());
  const { page, problems } = await openPage(`/chat/${LONG_ID}`);
  await page.locator(".ask").filter({ hasText: "Question 40" }).waitFor({ timeout: 20_000 });
  // Math typesets after the first paint and makes the thread taller: it still ends in view.
  await page.locator(".reply .katex").first().waitFor();
  await page.waitForFunction(() => {
    const box = document.querySelector(".scroller");
    return box.scrollHeight > box.clientHeight * 3 && box.scrollHeight - box.scrollTop - box.clientHeight < 40;
  });
  await page.getByText("Answer 40,").waitFor();
  assert.ok(await page.getByText("Answer 40,").isVisible());
  assert.equal(await down(page).count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("a streamed reply is followed until the reader scrolls up; Scroll to the bottom resumes it", BOUND, async () => {
  await app.control("PUT", scenario({ preset: "markdown", tokenMs: 15, repeat: 4 }));
  const { page, problems } = await openPage(`/chat/${LONG_ID}`);
  await page.locator(".ask").filter({ hasText: "Question 40" }).waitFor({ timeout: 20_000 });
  await send(page, "Plan a week in Lisbon");

  // While it streams, each look finds the end in view.
  for (const length of [400, 1_200, 2_000]) {
    await page.waitForFunction((length) => document.querySelector(".reply:last-child").textContent.length > length, length, {
      timeout: 30_000,
    });
    await atEnd(page);
  }
  assert.equal(await down(page).count(), 0);

  // A wheel turned up lets go: the reply grows below while the view stays.
  await page.mouse.move(550, 300);
  await page.mouse.wheel(0, -500);
  await down(page).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, "chat-thread-scrolled-up.png") });
  // The wheel's scroll may still be gliding: its position once it has held still for a few frames.
  const top = await page.evaluate(async () => {
    const box = document.querySelector(".scroller");
    let [last, still] = [box.scrollTop, 0];
    while (still < 5) {
      await new Promise(requestAnimationFrame);
      [last, still] = box.scrollTop === last ? [last, still + 1] : [box.scrollTop, 0];
    }
    return last;
  });
  const grown = (await replyLength(page)) + 300;
  await page.waitForFunction((grown) => document.querySelector(".reply:last-child").textContent.length > grown, grown, { timeout: 30_000 });
  assert.equal(await page.evaluate(() => document.querySelector(".scroller").scrollTop), top, "the view stays where the reader left it");
  assert.ok((await below(page)) > 300);

  await down(page).click();
  await down(page).waitFor({ state: "detached" });
  await atEnd(page);
  // Following again: the growth that comes next stays in view too.
  const later = (await replyLength(page)) + 300;
  await page.waitForFunction((later) => document.querySelector(".reply:last-child").textContent.length > later, later, { timeout: 30_000 });
  await atEnd(page);
  await ended(page);
  await atEnd(page);
  assert.equal(await down(page).count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// A hundred and fifty exchanges of a few paragraphs each: only a part of it is drawn at a time.
const VERY_LONG_ID = "very-long-chat";
const veryLongChat = () => {
  const chats = [];
  const paragraph = "The tide turns twice a day, and the ferries wait for it at the quay. ".repeat(4);
  for (let turn = 1; turn <= 150; turn++) {
    chats.push({ id: `u${turn}`, role: "user", content: `Question ${turn}` });
    chats.push({ id: `a${turn}`, role: "assistant", content: `Answer ${turn}.\n\n${paragraph}\n\n${paragraph}` });
  }
  return [{ id: VERY_LONG_ID, name: "Tides for ever", created_at: 1718000000000, chats }];
};

// Runs in the page: the drawn turns, and where the first of them stands against the scroller.
const drawn = (page) =>
  page.evaluate(() => {
    const box = document.querySelector(".scroller");
    const first = document.querySelector(".thread").firstElementChild;
    return {
      count: document.querySelector(".thread").children.length,
      first: first.textContent.trim().split(/[.\s]/)[1],
      top: first.getBoundingClientRect().top - box.getBoundingClientRect().top,
    };
  });

test("a very long chat draws older turns as the reader scrolls up to them and lets them go again at the end", BOUND, async () => {
  await app.control("PUT", scenario({}, veryLongChat()));
  const { page, problems } = await openPage(`/chat/${VERY_LONG_ID}`);
  await page.locator(".ask").filter({ hasText: "Question 150" }).waitFor({ timeout: 20_000 });
  await atEnd(page);
  const opened = await drawn(page);
  assert.ok(opened.count <= 48, `${opened.count} turns drawn at the end`);

  // Each time the reader reaches the top, older turns are drawn above and what was first stays put.
  let before = opened;
  for (let steps = 0; before.first !== "1"; steps++) {
    assert.ok(steps < 20, "the oldest turn is drawn within twenty steps");
    const [reached, top] = await page.evaluate(() => {
      const box = document.querySelector(".scroller");
      box.scrollTop = 0;
      return [box.getBoundingClientRect().top, document.querySelector(".thread").firstElementChild.getBoundingClientRect().top];
    });
    await page.waitForFunction((count) => document.querySelector(".thread").children.length > count, before.count);
    const now = await drawn(page);
    const moved = await page.evaluate((first) => {
      const turn = [...document.querySelectorAll(".thread > *")].find((t) => t.textContent.trim().split(/[.\s]/)[1] === first);
      return turn.getBoundingClientRect().top;
    }, before.first);
    assert.ok(Math.abs(moved - top) <= 2, `the turn the reader saw first stays at ${top - reached}px, not ${moved - reached}px`);
    before = now;
  }
  assert.equal(before.count, 300);
  assert.ok(await down(page).isVisible());
  await page.screenshot({ path: join(ARTIFACTS, "chat-thread-very-long-top.png") });

  // Back at the end, the older turns go again, and new exchanges do not add to what stays drawn.
  await down(page).click();
  await down(page).waitFor({ state: "detached" });
  await page.waitForFunction(() => document.querySelector(".thread").children.length <= 48);
  await atEnd(page);
  await send(page, "One more");
  await ended(page);
  await atEnd(page);
  const after = await drawn(page);
  assert.ok(after.count <= 48, `${after.count} turns drawn after a new exchange`);
  assert.equal(await page.locator(".ask").last().innerText(), "One more");
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("with openReasoning on, reasoning opens by itself and closes when the answer starts; tool calls show their runs", BOUND, async () => {
  await app.control("PUT", scenario({ preset: "tools", tokenMs: 40 }, []));
  const { page, problems } = await openPage("/", { openReasoning: true });
  await message(page).fill("When does tram 28 run?");
  await message(page).press("Enter");

  const first = page.locator(".reply details.reasoning").first();
  await page.locator(".reply details.reasoning.live[open]").waitFor({ timeout: 20_000 });
  assert.match(await first.locator("summary").innerText(), /Reasoning…\s*\d+s/);
  await page.screenshot({ path: join(ARTIFACTS, "chat-thread-reasoning-live.png") });
  // The answer's first words close it, and its summary then says how long it took.
  await page.locator(".reply .md").first().waitFor();
  await page.waitForFunction(() => {
    const block = document.querySelector(".reply details.reasoning");
    return !block.open && !block.classList.contains("live");
  });
  assert.match(await first.locator("summary").innerText(), /^Reasoned for (a moment|\d+s)$/);

  // A running tool shows a spinner; the failed one says so.
  await page.locator(".reply details.tool .spin").first().waitFor({ timeout: 20_000 });
  await ended(page);
  const tools = page.locator(".reply details.tool");
  assert.equal(await tools.count(), 2);
  assert.deepEqual(await tools.locator("summary code").allTextContents(), ["search", "read_file"]);
  assert.equal(await tools.nth(0).locator(".args").innerText(), "Lisbon tram 28E timetable 3");
  assert.equal(await tools.nth(0).locator(".error, .spin, .muted:not(.args)").count(), 0);
  assert.equal(await tools.nth(1).locator("span.error").innerText(), "failed");
  assert.equal(await tools.nth(0).evaluate((details) => details.open), false, "toolDetails is off");
  await tools.nth(1).locator("summary").click();
  assert.match(await tools.nth(1).locator("pre.output").innerText(), /ENOENT/);
  await page.locator(".reply").first().screenshot({ path: join(ARTIFACTS, "chat-thread-tools.png") });
  assert.equal(await page.locator(".reply details.reasoning").count(), 2);
  assert.equal(await page.locator(".reply details.reasoning[open]").count(), 0);
  await page.getByRole("button", { name: "Copy the reply" }).waitFor({ state: "attached" });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test("a failed reply's Retry sends the user's message again", BOUND, async () => {
  await app.control("PUT", scenario({ preset: "error", errorText: "The model ran out of memory" }, []));
  const { page, problems } = await openPage("/");
  await message(page).fill("Plan a week in Lisbon");
  await message(page).press("Enter");
  const failed = page.locator(".reply").first();
  await failed.locator(".error").getByText("The model ran out of memory").waitFor({ timeout: 20_000 });
  // What arrived before the failure stays.
  assert.ok((await failed.locator(".md").innerText()).length > 20);
  await app.fake.scenario("PATCH", { agent: { preset: "markdown", tokenMs: 0 } });
  await failed.getByRole("button", { name: "Retry" }).click();
  await page.locator(".ask").nth(1).filter({ hasText: "Plan a week in Lisbon" }).waitFor();
  await ended(page);
  const state = await app.fake.state();
  assert.equal(state.agent.prompts, 2);
  assert.equal(state.agent.lastPrompt, "Plan a week in Lisbon");
  assert.equal(await page.locator(".reply").nth(1).locator(".error").count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
