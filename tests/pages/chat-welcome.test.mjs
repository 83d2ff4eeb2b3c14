// The chat page's first run in Debian's Chromium against tools/fake-vemlo: a daemon without an
// account leads through the nickname, the Atmosphere account, the GPU engine and a model to the
// working shell. Screenshots of each step go to artifacts/chat-welcome-*.png.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { onDisk, shelfEntry as entry, useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 90_000 };
const GB = 1_000_000_000;
const AUTH = "https://auth.example/oauth/authorize?request_uri=fake";

const app = useChatPage();

const control = async (method, body) => {
  await app.control(method, body);
  // A fresh scenario starts with a fresh request log, so each test counts only its own requests.
  if (method === "PUT") await fetch(`${app.fake.base}/__fake/log`, { method: "DELETE" });
};

// Nothing downloaded: the default is small enough to finish within a test.
const SHELF = () => [
  entry("small", "Gemma 3 1B", 800_000_000, { default: true }),
  entry("mid", "Qwen3 8B", 5 * GB),
  entry("huge", "gpt-oss 120B", 65 * GB),
];

// A new computer: no account, no Atmosphere identity, an NVIDIA GPU without its engine.
const EMPTY = (more = {}) => ({
  account: null,
  atproto: null,
  sessions: [],
  server: { running: false },
  models: { list: SHELF(), freeDisk: 64 * GB, bytesPerSec: 400_000_000, verifyMs: 300, failAtPercent: null, loadMs: 200 },
  engine: { gpu: "nvidia", installed: null, bytesPerSec: 4_000_000 },
  login: { events: [{ event: "authorize", data: { url: AUTH } }, { event: "signed_in", data: {}, delayMs: 1500 }], end: "close" },
  paths: {},
  ...more,
});

// Local storage outlives a page in the test profile: each new page starts with default settings.
function freshStorage() {
  if (!sessionStorage.getItem("fresh")) {
    localStorage.clear();
    sessionStorage.setItem("fresh", "1");
  }
}

/** Opens the page as the desktop shell shows it; the sign-in page's address answers 204, so the
 * page stays where it is, as the shell's navigation guard keeps it. */
async function openWelcome() {
  const opened = [];
  const { page, problems } = await app.open("/", {
    before: [[freshStorage]],
    prepare: (page) =>
      page.route("https://auth.example/**", (route) => {
        opened.push(route.request().url());
        return route.fulfill({ status: 204 });
      }),
  });
  await page.getByRole("heading", { name: "Welcome to Vemlo" }).waitFor({ timeout: 20_000 });
  return { page, problems, opened };
}

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, `chat-welcome-${name}.png`) });
};
const sidebar = (page) => page.getByRole("navigation", { name: "Vemlo" });
const stepIs = (page, n) => page.getByRole("img", { name: `Step ${n} of 4` }).waitFor();
const heading = (page, name) => page.getByRole("heading", { name }).waitFor();
const requests = async (line) => (await (await fetch(`${app.fake.base}/__fake/log`)).json()).filter((r) => `${r.method} ${r.path}` === line);
const bodies = async (line) => (await requests(line)).map((r) => JSON.parse(r.body));

async function nickname(page, name = "ada") {
  await page.getByPlaceholder("Nickname").fill(name);
  await page.getByRole("button", { name: "Create Vemlo Account" }).click();
}

describe("the first run", () => {
  test("nickname, skip, engine, model, Download and start: the working shell with the model in use", BOUND, async () => {
    await control("PUT", EMPTY());
    const { page, problems } = await openWelcome();
    await stepIs(page, 1);
    const field = page.getByPlaceholder("Nickname");
    const create = page.getByRole("button", { name: "Create Vemlo Account" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Nickname");
    assert.equal(await create.isDisabled(), true);
    await field.fill("    ");
    assert.equal(await create.isDisabled(), true);
    await field.fill("x".repeat(70));
    assert.equal((await field.inputValue()).length, 64);
    await field.fill("  ada lovelace ");
    assert.equal(await create.isEnabled(), true);
    await shot(page, "1-nickname");
    await field.press("Enter");

    await heading(page, "Connect Atmosphere Account");
    await stepIs(page, 2);
    assert.deepEqual(await bodies("POST /v1/kestrun/account/create"), [{ nickname: "ada lovelace" }]);
    assert.equal(await page.getByRole("button", { name: "Connect" }).isDisabled(), true);
    await shot(page, "2-atmosphere");
    await page.getByRole("button", { name: "Skip for now" }).click();

    await heading(page, "Set up your GPU");
    await stepIs(page, 3);
    const group = page.getByRole("radiogroup", { name: "Engine" });
    const cuda = group.getByRole("radio", { name: /CUDA 13/ });
    await cuda.waitFor();
    assert.equal(await cuda.getAttribute("aria-checked"), "true");
    await cuda.getByText("Recommended", { exact: true }).waitFor();
    await cuda.getByText("412 MB", { exact: true }).waitFor();
    await page.getByText("NVIDIA GeForce RTX 4070", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Download CUDA 13" }).waitFor();
    await shot(page, "3-engine");
    await group.getByRole("button", { name: "Other engines" }).click();
    // Metal is unavailable here and the CPU has nothing to download: neither is offered.
    assert.equal(await group.getByRole("radio").count(), 3);
    await group.getByRole("radio", { name: /Vulkan/ }).click();
    assert.equal(await cuda.getAttribute("aria-checked"), "false");
    await shot(page, "3-engine-others");
    await page.getByRole("button", { name: "Download Vulkan" }).click();

    await heading(page, "Download your model");
    await stepIs(page, 4);
    assert.deepEqual(await bodies("POST /v1/kestrun/engine/select"), [{ engine: "vulkan" }]);
    assert.equal((await requests("POST /v1/kestrun/engine/download")).length, 1);
    // The default model is picked; the engine goes on downloading meanwhile.
    const picker = page.getByRole("button", { name: /Gemma 3 1B/ });
    await picker.waitFor();
    assert.match(await picker.textContent(), /Default/);
    await page.getByText("64.0 GB free on this computer", { exact: true }).waitFor();
    await page.getByText(/^Vulkan is downloading in the background, \d+%$/).waitFor();
    await picker.click();
    const huge = page.getByRole("option", { name: /gpt-oss 120B/ });
    assert.equal(await huge.getAttribute("aria-disabled"), "true");
    assert.equal(await huge.getByRole("button").isDisabled(), true);
    assert.match(await huge.textContent(), /Needs 2\.0 GB more free space/);
    await shot(page, "4-model-picker");
    await page.getByRole("option", { name: /Gemma 3 1B/ }).getByRole("button").click();
    await shot(page, "4-model");
    await page.getByRole("button", { name: "Download and start" }).click();

    // The download shows its progress, then ends the flow by itself once it is done.
    await page.getByRole("progressbar").waitFor();
    await page.getByRole("button", { name: "Explore Vemlo meanwhile" }).waitFor();
    await shot(page, "4-downloading");
    await sidebar(page).waitFor({ timeout: 30_000 });
    assert.deepEqual(await bodies("POST /v1/kestrun/model/select"), [{ model: "org/small" }]);
    const state = await app.fake.state();
    assert.equal(state.models.current, "org/small");
    await shot(page, "5-shell");
    await assertClean(page, problems);
    await page.close();
  });

  test("an existing account (409), a sign-in in the browser, a Metal engine: straight to the model, then Start", BOUND, async () => {
    await control(
      "PUT",
      EMPTY({
        account: { id: "did:key:z6MkWelcome", nickname: "bob" },
        engine: { gpu: "apple" },
        models: { list: [entry("small", "Gemma 3 1B", 800_000_000, { default: true, ...onDisk(800_000_000) })], loadMs: 200 },
        paths: { "GET /v1/kestrun/account/status": [{ status: 404, body: { reason: "no account" } }, { delayMs: 0 }] },
      }),
    );
    const { page, problems, opened } = await openWelcome();
    await nickname(page, "someone");
    await heading(page, "Connect Atmosphere Account");
    assert.deepEqual((await requests("POST /v1/kestrun/account/create")).map((r) => r.status), [409]);

    await page.getByPlaceholder("alice.bsky.social").fill(" @bob.example.com ");
    await page.getByRole("button", { name: "Connect" }).click();
    await page.getByText("Waiting for your browser…", { exact: true }).waitFor();
    assert.equal(await page.getByPlaceholder("alice.bsky.social").isDisabled(), true);
    await shot(page, "2-waiting");
    assert.deepEqual(opened, [AUTH]);
    assert.deepEqual(await bodies("POST /v1/kestrun/atproto/login"), [{ user_handle: "bob.example.com" }]);

    // Signed in: the Metal engine needs no choice, so step 3 passes by itself.
    await heading(page, "Download your model");
    assert.ok((await requests("GET /v1/kestrun/engine/status")).length >= 1);
    assert.equal(await page.getByRole("radiogroup", { name: "Engine" }).count(), 0);
    await page.getByRole("button", { name: /Gemma 3 1B/ }).waitFor();
    await shot(page, "4-start");
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await sidebar(page).waitFor({ timeout: 30_000 });
    assert.deepEqual(await bodies("POST /v1/kestrun/model/select"), [{ model: "org/small" }]);
    await assertClean(page, problems);
    await page.close();
  });

  test("a cancelled sign-in shows nothing; a refused one and a plain-http address say why", BOUND, async () => {
    await control("PUT", EMPTY({ login: { events: [{ event: "authorize", data: { url: AUTH } }], end: "hang" } }));
    const { page, problems, opened } = await openWelcome();
    await nickname(page);
    await heading(page, "Connect Atmosphere Account");
    const handle = page.getByPlaceholder("alice.bsky.social");
    await handle.fill("ada.example");
    await page.getByRole("button", { name: "Connect" }).click();
    await page.getByText("Waiting for your browser…", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Connect" }).waitFor();
    await stepIs(page, 2);
    assert.equal(await page.locator(".error").count(), 0);
    assert.equal(await handle.inputValue(), "ada.example");
    assert.equal(await handle.isEnabled(), true);

    await control("PATCH", { login: { events: [{ event: "error", data: { reason: "Handle not found" } }], end: "close" } });
    await page.getByRole("button", { name: "Connect" }).click();
    await page.getByText("Handle not found", { exact: true }).waitFor();
    await shot(page, "2-refused");

    // An authorization page in the clear is never opened.
    await control("PATCH", { login: { events: [{ event: "authorize", data: { url: "http://auth.example/oauth" } }], end: "close" } });
    await page.getByRole("button", { name: "Connect" }).click();
    await page.getByText("Sign-in gave no web address to open. Try again.", { exact: true }).waitFor();
    assert.deepEqual(opened, [AUTH]);
    await stepIs(page, 2);
    await assertClean(page, problems);
    await page.close();
  });

  test("signed in already and an engine download busy: step 3 offers only Continue", BOUND, async () => {
    await control("PUT", EMPTY({ atproto: { handle: "ada.example", did: "did:plc:ada" } }));
    const started = await fetch(`${app.fake.base}/v1/kestrun/engine/download`, { method: "POST", body: "{}" });
    assert.equal(started.status, 200);
    const { page, problems } = await openWelcome();
    await nickname(page);
    await heading(page, "Set up your GPU");
    await page.getByText("CUDA 13 is downloading.", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Continue" }).waitFor();
    assert.equal(await page.getByRole("radiogroup", { name: "Engine" }).count(), 0);
    assert.equal(await page.getByRole("button", { name: "Use the CPU" }).count(), 0);
    await shot(page, "3-engine-busy");
    await page.getByRole("button", { name: "Continue" }).click();
    await heading(page, "Download your model");
    await page.getByText(/^CUDA 13 is downloading in the background, \d+%$/).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("the CPU: Use the CPU selects it; a failed selection after the download is said in the step", BOUND, async () => {
    await control(
      "PUT",
      EMPTY({
        atproto: { handle: "ada.example", did: "did:plc:ada" },
        paths: { "POST /v1/kestrun/model/select": { status: 500, body: { reason: "the model server is busy" } } },
      }),
    );
    const { page, problems } = await openWelcome();
    await nickname(page);
    await page.getByRole("button", { name: "Use the CPU" }).click();
    await heading(page, "Download your model");
    assert.deepEqual(await bodies("POST /v1/kestrun/engine/select"), [{ engine: "cpu" }]);
    await page.getByRole("button", { name: "Download and start" }).click();
    await page
      .getByText("Gemma 3 1B is downloaded, but it couldn't be selected: the model server is busy", { exact: true })
      .waitFor({ timeout: 30_000 });
    await stepIs(page, 4);
    await shot(page, "4-select-failed");
    // The model is on disk: "Start" tries the selection again.
    await control("PATCH", { paths: { "POST /v1/kestrun/model/select": null } });
    await page.getByRole("button", { name: "Start", exact: true }).click();
    await sidebar(page).waitFor({ timeout: 30_000 });
    assert.equal((await app.fake.state()).models.current, "org/small");
    await assertClean(page, problems);
    await page.close();
  });

  const ready = [
    ["nvidia", "CUDA 13 is ready.", "3-engine-ready"],
    ["none", "Models run on the CPU. You can pick an engine any time in Settings.", "3-engine-cpu"],
  ];
  for (const [gpu, line, name] of ready) {
    test(`an engine with nothing to download (${gpu}): its line and only Continue`, BOUND, async () => {
      await control("PUT", EMPTY({ atproto: { handle: "ada.example", did: "did:plc:ada" }, engine: { gpu } }));
      const { page, problems } = await openWelcome();
      await nickname(page);
      await page.getByText(line, { exact: true }).waitFor();
      assert.equal(await page.getByRole("radiogroup", { name: "Engine" }).count(), 0);
      await shot(page, name);
      await page.getByRole("button", { name: "Continue" }).click();
      await heading(page, "Download your model");
      assert.equal((await requests("POST /v1/kestrun/engine/select")).length, 0);
      await assertClean(page, problems);
      await page.close();
    });
  }

  test("a failed engine status shows its reason and Try again", BOUND, async () => {
    await control(
      "PUT",
      EMPTY({
        atproto: { handle: "ada.example", did: "did:plc:ada" },
        paths: { "GET /v1/kestrun/engine/status": [{ status: 500, body: { reason: "no GPU probe" } }, { delayMs: 0 }] },
      }),
    );
    const { page, problems } = await openWelcome();
    await nickname(page);
    await page.getByText("no GPU probe", { exact: true }).waitFor();
    await shot(page, "3-engine-failed");
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByRole("radiogroup", { name: "Engine" }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });
});
