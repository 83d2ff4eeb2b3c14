// The settings dialog in Debian's Chromium against tools/fake-vemlo: its tabs, switches stored at
// once, Reset, the About tab's version line and links, and the engine pane's select, download,
// pause, continue, delete and automatic pick, with a screenshot of each tab and engine card state
// in artifacts/.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 90_000 };
const SETTINGS_KEY = "vemlo.settings";

const app = useChatPage();
const { control } = app;

const scenario = (engine = {}, more = {}) => ({
  account: { id: "did:key:z6MkSettings", nickname: "ada" },
  server: { running: true },
  sessions: [],
  version: " 1.4.0\n",
  engine: { gpu: "nvidia", bytesPerSec: 6_000_000, unpackMs: 2_500, checkMs: 2_500, ...engine },
  paths: {},
  ...more,
});

// Each new page starts from no stored settings; a reload keeps them.
function freshStorage() {
  if (!sessionStorage.getItem("settings-test")) {
    localStorage.clear();
    sessionStorage.setItem("settings-test", "1");
  }
}

async function openShell() {
  const { page, problems } = await app.open("/", { before: [[freshStorage]] });
  await page.getByRole("navigation", { name: "Vemlo" }).waitFor({ timeout: 20_000 });
  return { page, problems };
}

async function openSettings(page, tab) {
  await page.getByRole("navigation", { name: "Vemlo" }).getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.waitFor();
  if (tab) await dialog.getByRole("tab", { name: tab }).click();
  return dialog;
}

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

const stored = (page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), SETTINGS_KEY);
const toastText = (page, text) => page.getByRole("dialog", { name: "Settings" }).getByRole("status").locator("li").filter({ hasText: text });
const card = (dialog, label) =>
  dialog.locator(".engines__card").filter({ has: dialog.page().locator(".engines__label", { hasText: new RegExp(`^${label}$`) }) });
const shot = async (page, name, show) => {
  await show?.scrollIntoViewIfNeeded();
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, `chat-settings-${name}.png`) });
};

describe("the dialog", () => {
  test("tabs in order, rows with help, a switch stored at once, the tab kept between openings", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openSettings(page);
    const tabs = await dialog.getByRole("tab").allTextContents();
    assert.deepEqual(tabs.map((t) => t.trim()), ["General", "Display", "Engine", "About"]);
    assert.equal(await dialog.getByRole("tab", { name: "General" }).getAttribute("aria-selected"), "true");
    await dialog.getByRole("heading", { name: "General" }).waitFor();

    const sendOnEnter = dialog.getByRole("switch", { name: /^Send with Enter/ });
    assert.equal(await sendOnEnter.isChecked(), true);
    await dialog.getByText("Press Enter to send and Shift+Enter for a new line. Turn off to swap these shortcuts.").waitFor();
    await dialog.getByRole("button", { name: "Reset to defaults" }).waitFor();
    await shot(page, "general");

    // The whole row is the switch's label.
    await dialog.getByText("Follow replies", { exact: true }).click();
    assert.equal((await stored(page)).followReply, false);
    await sendOnEnter.click();
    assert.equal((await stored(page)).sendOnEnter, false);

    await dialog.getByRole("tab", { name: "Display" }).click();
    const labels = await dialog.locator(".settings__row > .settings__text > span:first-child").allTextContents();
    assert.deepEqual(labels, [
      "Expand reasoning automatically",
      "Expand tool details automatically",
      "Format your messages",
      "Expand code blocks",
      "Keep the sidebar open",
    ]);
    await shot(page, "display");

    // Escape closes; the next opening is on the same tab.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    await openSettings(page);
    assert.equal(await dialog.getByRole("tab", { name: "Display" }).getAttribute("aria-selected"), "true");
    await dialog.getByRole("button", { name: "Done" }).click();
    await dialog.waitFor({ state: "hidden" });

    // What was stored is what the next page reads.
    await page.reload();
    await page.getByRole("navigation", { name: "Vemlo" }).waitFor({ timeout: 20_000 });
    const again = await openSettings(page, "General");
    assert.equal(await again.getByRole("switch", { name: /^Send with Enter/ }).isChecked(), false);

    // Narrow: the tabs wrap in a row above the body.
    await page.setViewportSize({ width: 640, height: 700 });
    const tabsBox = await again.getByRole("tablist").boundingBox();
    const bodyBox = await again.getByRole("tabpanel").boundingBox();
    assert.ok(tabsBox.y + tabsBox.height <= bodyBox.y + 1, "tabs above the body");
    assert.ok(bodyBox.x - tabsBox.x < 40, "the body is not beside the tabs");
    await shot(page, "narrow");
    await assertClean(page, problems);
    await page.close();
  });

  test("Reset to defaults brings back all seven, the sidebar opening again", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "Display");
    await dialog.getByRole("switch", { name: /^Keep the sidebar open/ }).click();
    await page.locator(".sidebar--rail").waitFor();
    await dialog.getByRole("switch", { name: /^Expand code blocks/ }).click();
    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("switch", { name: /^Send with Enter/ }).click();
    assert.deepEqual(await stored(page), {
      sendOnEnter: false,
      followReply: true,
      openReasoning: false,
      toolDetails: false,
      userMarkdown: true,
      fullCode: true,
      sidebarOpen: false,
    });

    // From the General tab: the Display tab's settings go back too.
    await dialog.getByRole("button", { name: "Reset to defaults" }).click();
    await page.locator(".sidebar--rail").waitFor({ state: "detached" });
    assert.deepEqual(await stored(page), {
      sendOnEnter: true,
      followReply: true,
      openReasoning: false,
      toolDetails: false,
      userMarkdown: true,
      fullCode: false,
      sidebarOpen: true,
    });
    assert.equal(await dialog.getByRole("switch", { name: /^Send with Enter/ }).isChecked(), true);
    await dialog.getByRole("tab", { name: "Display" }).click();
    assert.equal(await dialog.getByRole("switch", { name: /^Keep the sidebar open/ }).isChecked(), true);
    assert.equal(await dialog.getByRole("switch", { name: /^Expand code blocks/ }).isChecked(), false);

    // Engine and About have nothing to reset.
    await dialog.getByRole("tab", { name: "About" }).click();
    assert.equal(await dialog.getByRole("button", { name: "Reset to defaults" }).count(), 0);
    await assertClean(page, problems);
    await page.close();
  });
});

describe("About", () => {
  test("the version read from the daemon's root, the links opening outside", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "About");
    await dialog.getByText("Version 1.4.0", { exact: true }).waitFor();
    await dialog.getByText("Vemlo", { exact: true }).waitFor();
    const links = dialog.locator(".about__link");
    assert.equal(await links.count(), 2);
    for (const [at, label] of ["Read the docs", "Report an issue"].entries()) {
      const link = links.nth(at);
      assert.match(await link.textContent(), new RegExp(`^\\s*${label}`));
      assert.match(await link.getAttribute("href"), /^https:\/\//);
      assert.equal(await link.getAttribute("target"), "_blank");
      assert.equal(await link.getAttribute("rel"), "noreferrer");
    }
    await dialog.getByText(/©/).waitFor();
    await shot(page, "about");
    await assertClean(page, problems);
    await page.close();
  });

  test("an answer that is not a version shows no line, and is asked again next time", BOUND, async () => {
    await control("PUT", scenario({}, { version: "v1.2\n" }));
    await fetch(`${app.fake.base}/__fake/log`, { method: "DELETE" });
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "About");
    await dialog.getByText("Vemlo", { exact: true }).waitFor();
    const asked = async () => (await (await fetch(`${app.fake.base}/__fake/log`)).json()).filter((e) => e.path === "/").length;
    await waitUntil(async () => (await asked()) >= 1);
    assert.equal(await asked(), 1);
    assert.equal(await dialog.locator(".about__version").count(), 0);

    await control("PATCH", { version: "2.0.0-rc.1+7\n" });
    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("tab", { name: "About" }).click();
    await dialog.getByText("Version 2.0.0-rc.1+7", { exact: true }).waitFor();

    // Once known, it is not asked for again.
    await dialog.getByRole("tab", { name: "General" }).click();
    await dialog.getByRole("tab", { name: "About" }).click();
    assert.equal(await asked(), 2);
    await assertClean(page, problems);
    await page.close();
  });
});

async function waitUntil(check, ms = 10_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("the engine pane", () => {
  test("hardware, the cards' chips and feet, Use and the automatic pick", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "Engine");
    await dialog.getByText("NVIDIA GeForce RTX 4070").waitFor();
    await dialog.getByText("Runtime: llama.cpp · b6123").waitFor();
    await dialog.getByText("Vemlo picks CUDA 13 for this computer").waitFor();

    const cuda = card(dialog, "CUDA 13");
    await cuda.getByText("Active").waitFor();
    await cuda.getByText("On this computer").waitFor();
    assert.equal(await cuda.getByRole("button", { name: /^(Use|Download)$/ }).count(), 0);
    await cuda.getByRole("button", { name: "Delete CUDA 13" }).waitFor();
    await card(dialog, "CUDA 12").getByRole("button", { name: "Download" }).waitFor();
    await card(dialog, "CUDA 12").getByText("389 MB").waitFor();
    const cpu = card(dialog, "CPU");
    await cpu.getByText("Included with Vemlo").waitFor();
    assert.equal(await cpu.getByRole("button", { name: "Delete CPU" }).count(), 0);
    const metal = card(dialog, "Metal");
    await metal.getByText("Can't run here").waitFor();
    assert.equal(await metal.getByRole("button").count(), 0);
    await shot(page, "engine");
    await shot(page, "engine-unavailable", metal);

    // Use a built-in engine: selected, and it becomes the live card.
    await cpu.getByRole("button", { name: "Use" }).click();
    await cpu.getByText("Active").waitFor();
    await cuda.getByRole("button", { name: "Use" }).waitFor();
    let state = (await app.fake.state()).engine;
    assert.equal(state.engine, "cpu");
    assert.equal(state.pick, "cpu");
    assert.equal(state.calls.download, 0);

    // On again: the daemon picks; off again pins the engine running now, not the automatic one.
    const auto = dialog.getByRole("switch", { name: /^Pick the engine automatically/ });
    assert.equal(await auto.isChecked(), false);
    await auto.click();
    await cuda.getByText("Active").waitFor();
    assert.equal((await app.fake.state()).engine.pick, "auto");
    await auto.click();
    await waitUntil(async () => (await app.fake.state()).engine.pick === "cuda-13");
    assert.equal(await auto.isChecked(), false);
    await assertClean(page, problems);
    await page.close();
  });

  test("download, pause, continue, unpack, check, delete, and a failed download", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "Engine");
    const vulkan = card(dialog, "Vulkan");
    await vulkan.getByRole("button", { name: "Download" }).click();

    await vulkan.getByRole("progressbar").waitFor();
    const pause = vulkan.getByRole("button", { name: "Pause" });
    await pause.waitFor();
    await dialog.getByText("Pause the download to switch engines.").waitFor();
    // Busy: nothing else can switch or delete.
    assert.equal(await card(dialog, "CUDA 12").getByRole("button", { name: "Download" }).isDisabled(), true);
    assert.equal(await card(dialog, "CPU").getByRole("button", { name: "Use" }).isDisabled(), true);
    assert.equal(await card(dialog, "CUDA 13").getByRole("button", { name: "Delete CUDA 13" }).isDisabled(), true);
    assert.equal(await dialog.getByRole("switch", { name: /^Pick the engine automatically/ }).isDisabled(), true);
    await shot(page, "engine-downloading", vulkan);

    await pause.click();
    await vulkan.getByRole("button", { name: "Continue" }).waitFor();
    await vulkan.getByText("Paused").waitFor();
    assert.equal(await dialog.getByText("Pause the download to switch engines.").count(), 0);
    assert.equal(await card(dialog, "CPU").getByRole("button", { name: "Use" }).isEnabled(), true);
    await shot(page, "engine-paused", vulkan);

    await vulkan.getByRole("button", { name: "Continue" }).click();
    await vulkan.getByText("Unpacking…").waitFor({ timeout: 20_000 });
    await shot(page, "engine-unpacking", vulkan);
    await vulkan.getByText("Checking it runs here…").waitFor({ timeout: 10_000 });
    await shot(page, "engine-checking", vulkan);
    await vulkan.getByText("Active").waitFor({ timeout: 10_000 });
    await vulkan.getByText("On this computer").waitFor();
    assert.equal((await app.fake.state()).engine.installed.engine, "vulkan");

    // The installed engine's trash asks first; Cancel keeps it, Delete removes it.
    await vulkan.getByRole("button", { name: "Delete Vulkan" }).click();
    await vulkan.getByText("Delete Vulkan? Models run on the CPU until an engine is downloaded again.").waitFor();
    await shot(page, "engine-confirm", vulkan);
    await vulkan.getByRole("button", { name: "Cancel" }).click();
    await vulkan.getByRole("button", { name: "Delete Vulkan" }).click();
    await vulkan.getByRole("button", { name: "Delete", exact: true }).click();
    await toastText(page, "Deleted Vulkan, 39 MB freed").waitFor();
    await shot(page, "engine-deleted", vulkan);
    await vulkan.getByRole("button", { name: "Download" }).waitFor();
    assert.equal((await app.fake.state()).engine.installed, null);

    // A download that fails shows the daemon's reason and can be tried again.
    await control("PATCH", { engine: { failAtPercent: 30 } });
    await vulkan.getByRole("button", { name: "Download" }).click();
    const retry = vulkan.getByRole("button", { name: "Try again" });
    await retry.waitFor({ timeout: 15_000 });
    assert.notEqual((await vulkan.locator(".error").textContent()).trim(), "");
    await shot(page, "engine-failed", vulkan);
    await control("PATCH", { engine: { failAtPercent: null } });
    await retry.click();
    await vulkan.getByRole("button", { name: "Pause" }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("an engine action the daemon refuses is a toast, and the pane stays", BOUND, async () => {
    await control("PUT", scenario({}, { paths: { "POST /v1/kestrun/engine/select": { status: 409, body: { reason: "The engine is in use" } } } }));
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "Engine");
    await card(dialog, "CPU").getByRole("button", { name: "Use" }).click();
    await toastText(page, "The engine is in use").waitFor();
    await card(dialog, "CUDA 13").getByText("Active").waitFor();
    const auto = dialog.getByRole("switch", { name: /^Pick the engine automatically/ });
    await auto.click();
    await waitUntil(async () => (await toastText(page, "").count()) >= 2);
    // Refused: the switch shows what the daemon still says.
    assert.equal(await auto.isChecked(), true);
    await assertClean(page, problems);
    await page.close();
  });

  test("an Apple computer, an override, and a failed load with Try again", BOUND, async () => {
    await control("PUT", scenario({ gpu: "apple", override: "/opt/llama/bin/llama-server" }));
    const { page, problems } = await openShell();
    const dialog = await openSettings(page, "Engine");
    await dialog.getByText("Apple M3 Pro").waitFor();
    await dialog.getByText("Replies use the llama-server set in VEMLO_LLAMA_SERVER_BIN, whatever is picked here.").waitFor();
    await dialog.getByText("/opt/llama/bin/llama-server").waitFor();
    assert.equal(await dialog.getByRole("switch", { name: /^Pick the engine automatically/ }).count(), 0);
    await card(dialog, "Metal").getByText("Active").waitFor();
    await shot(page, "engine-apple");
    await assertClean(page, problems);
    await page.close();

    await control("PUT", scenario({}, { paths: { "GET /v1/kestrun/engine/status": [{ status: 500, body: { reason: "The engine folder is unreadable" } }, { status: 500, body: { reason: "The engine folder is unreadable" } }, {}] } }));
    const second = await openShell();
    const again = await openSettings(second.page, "Engine");
    await again.getByText("The engine folder is unreadable").waitFor();
    await shot(second.page, "engine-failed-load");
    await again.getByRole("button", { name: "Try again" }).click();
    await card(again, "CUDA 13").getByText("Active").waitFor();
    await assertClean(second.page, second.problems);
    await second.page.close();
  });
});
