// The chat page's models page in Debian's Chromium against tools/fake-vemlo: the list with sizes
// and free disk, a download with live progress, pause, continue, discard, delete, run and eject,
// the offline and unavailable states, and the sidebar's progress ring. Screenshots go to
// artifacts/models-shots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { onDisk, shelfEntry as entry, useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 90_000 };
const GB = 1_000_000_000;
const SHOTS = join(ARTIFACTS, "models-shots");

mkdirSync(SHOTS, { recursive: true });

const app = useChatPage();
const { control } = app;


// A small shelf: one model on disk and in use, three to fetch of different sizes.
const SHELF = () => [
  entry("small", "Gemma 3 1B", 806_058_240),
  entry("mid", "Qwen3 4B", 2_497_280_256, { default: true, current: true, ...onDisk(2_497_280_256) }),
  entry("big", "Qwen3 8B", 5_027_783_488),
  entry("huge", "gpt-oss 20B", 12_109_566_560),
];

const scenario = (models = {}, engine = {}) => ({
  account: { id: "did:key:z6MkModels", nickname: "ada" },
  server: { running: true },
  sessions: [],
  models: { list: SHELF(), freeDisk: 64 * GB, bytesPerSec: 60_000_000, verifyMs: 600, failAtPercent: null, loadMs: 300, ...models },
  engine: { gpu: "nvidia", ...engine },
  paths: {},
});

async function openModels() {
  const { page, problems } = await app.open("/models");
  await page.getByRole("heading", { name: "Models", exact: true }).waitFor({ timeout: 20_000 });
  await page.locator(".models__list").waitFor();
  return { page, problems };
}

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

const row = (page, label) => page.locator(".models__row").filter({ has: page.locator(".models__label", { hasText: label }) });
const toastText = (page, text) => page.getByRole("status").locator("li").filter({ hasText: text });
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(SHOTS, name) });
};

describe("the list", () => {
  test("shows each model with its size, default and in-use marks; a hostile label is text", BOUND, async () => {
    const hostile = '<img src=x onerror="window.__pwned=1">Bad';
    await control("PUT", scenario({ list: [...SHELF(), entry("evil", hostile, 1_000_000_000)] }));
    const { page, problems } = await openModels();
    assert.equal(await page.title(), "Models · Vemlo");
    await page.getByText("Vemlo runs these on your computer. 64.0 GB free.", { exact: true }).waitFor();

    const mid = row(page, "Qwen3 4B");
    await mid.getByText("Default", { exact: true }).waitFor();
    await mid.getByText("In use", { exact: true }).waitFor();
    assert.equal(await mid.locator(".models__meta .muted").textContent(), "2.5 GB");
    await mid.getByRole("button", { name: "Eject model" }).waitFor();
    await mid.getByRole("button", { name: "Delete Qwen3 4B" }).waitFor();
    assert.equal(await row(page, "Qwen3 8B").locator(".models__meta").textContent(), "5.0 GB");
    assert.equal(await row(page, "gpt-oss 20B").locator(".models__meta").textContent(), "12.1 GB");
    assert.equal(await row(page, "Gemma 3 1B").getByRole("button", { name: "Download" }).isEnabled(), true);

    await row(page, "Bad").getByText(hostile, { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator(".models__row img").count(), 0);
    await shot(page, "models-list.png");
    await assertClean(page, problems);
    await page.close();
  });

  test("a list with broken, repeated and id-less entries still shows every good row", BOUND, async () => {
    const list = [
      null,
      entry("a", "First", 1_000_000_000),
      entry("a", "Repeated", 1_000_000_000),
      { ...entry("x", "No id", 2_000_000_000), id: undefined },
      { ...entry("y", "Also no id", 3_000_000_000), id: undefined },
      { id: "broken", model: null, label: "Broken", error: "unknown format" },
      "nonsense",
    ];
    await control("PUT", scenario({ list }));
    const { page, problems } = await openModels();
    const labels = await page.locator(".models__label").allTextContents();
    assert.deepEqual(labels, ["First", "No id", "Also no id", "Broken"]);
    const broken = row(page, "Broken");
    await broken.getByText("Unavailable", { exact: true }).waitFor();
    assert.equal(await broken.getByRole("button", { name: "Download" }).isDisabled(), true);
    await broken.hover();
    await page.getByRole("tooltip").getByText("This model can't be used with this install of Vemlo.").waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("a failed load shows its reason and Try again brings the list", BOUND, async () => {
    await control("PUT", { ...scenario(), paths: { "GET /v1/kestrun/model/status": { status: 500, body: { reason: "The model folder is unreadable" } } } });
    const { page, problems } = await app.open("/models");
    await page.getByText("The model folder is unreadable", { exact: true }).waitFor({ timeout: 20_000 });
    assert.equal(await page.locator(".models__list").count(), 0);
    await control("PATCH", { paths: { "GET /v1/kestrun/model/status": null } });
    await page.getByRole("button", { name: "Try again" }).click();
    await row(page, "Qwen3 8B").waitFor();
    assert.equal(await page.getByText("The model folder is unreadable").count(), 0);
    await assertClean(page, problems);
    await page.close();
  });
});

describe("a download", () => {
  test("shows live progress, pauses, continues, finishes and runs; the others wait", BOUND, async () => {
    await control("PUT", scenario({ bytesPerSec: 150_000_000 }));
    const { page, problems } = await openModels();
    const big = row(page, "Qwen3 8B");
    await big.getByRole("button", { name: "Download" }).click();

    const bar = big.getByRole("progressbar");
    await bar.waitFor();
    // Progress moves while the page watches.
    const first = Number(await bar.getAttribute("aria-valuenow"));
    await page.waitForFunction(
      ([was]) => Number(document.querySelector('.models__row [role="progressbar"]')?.getAttribute("aria-valuenow")) > was,
      [first],
      { timeout: 15_000 },
    );
    assert.match(await big.locator(".progress__line").textContent(), /^[\d.]+ (GB|MB) of 5\.0 GB · 150 MB\/s.+ s left$/);
    // One download at a time: the other rows' Download buttons wait, and only this row pauses.
    assert.equal(await row(page, "Gemma 3 1B").getByRole("button", { name: "Download" }).isDisabled(), true);
    assert.equal(await row(page, "gpt-oss 20B").getByRole("button", { name: "Download" }).isDisabled(), true);
    assert.equal(await page.getByRole("button", { name: "Pause" }).count(), 1);
    assert.equal(await big.getByRole("button", { name: "Pause" }).count(), 1);

    // The sidebar's Models entry carries the ring, the percentage and the tooltip.
    const models = page.getByRole("navigation", { name: "Vemlo" }).getByRole("link", { name: /Models/ });
    await models.locator(".sidebar__ring").waitFor();
    await page.waitForFunction(() => Number(document.querySelector('.models__row [role="progressbar"]')?.getAttribute("aria-valuenow")) >= 12, null, {
      timeout: 15_000,
    });
    assert.match(await models.getAttribute("title"), /^Downloading Qwen3 8B · [\d.]+ (GB|MB) of 5\.0 GB( .+ left)?$/);
    assert.match(await models.locator(".sidebar__key").textContent(), /^\d+%$/);
    await shot(page, "models-downloading.png");

    await big.getByRole("button", { name: "Pause" }).click();
    await big.getByText("Paused", { exact: true }).waitFor();
    const paused = Number(await bar.getAttribute("aria-valuenow"));
    await big.getByRole("button", { name: "Discard the Qwen3 8B download" }).waitFor();
    assert.equal(await row(page, "Gemma 3 1B").getByRole("button", { name: "Download" }).isEnabled(), true);
    await models.locator(".sidebar__ring").waitFor({ state: "detached" });
    assert.equal(await models.getAttribute("title"), "Models");
    await shot(page, "models-paused.png");
    await page.waitForTimeout(600);
    assert.equal(Number(await bar.getAttribute("aria-valuenow")), paused, "a paused download stays put");

    await control("PATCH", { models: { bytesPerSec: 2_000_000_000 } });
    await big.getByRole("button", { name: "Continue" }).click();
    // It finishes through the check into a model that can run.
    await big.getByRole("button", { name: "Run model" }).waitFor({ timeout: 30_000 });
    assert.equal(await big.locator(".models__meta .muted").textContent(), "5.0 GB");
    await big.getByRole("button", { name: "Run model" }).click();
    await big.getByText("In use", { exact: true }).waitFor({ timeout: 15_000 });
    await big.getByRole("button", { name: "Eject model" }).waitFor();
    assert.equal((await app.fake.state()).models.current, "org/big");
    await assertClean(page, problems);
    await page.close();
  });

  test("a failed download says so, with a hint under the pointer, and can be tried again", BOUND, async () => {
    await control("PUT", scenario({ failAtPercent: 20, bytesPerSec: 400_000_000 }));
    const { page, problems } = await openModels();
    const huge = row(page, "gpt-oss 20B");
    await huge.getByRole("button", { name: "Download" }).click();
    await huge.getByText(/Download failed/).waitFor({ timeout: 20_000 });
    assert.equal(await huge.locator(".models__meta").textContent(), "12.1 GB · Download failed");
    await page.mouse.move(0, 0);
    await shot(page, "models-failed.png");
    await huge.hover({ position: { x: 60, y: 20 } });
    const tip = page.getByRole("tooltip");
    await tip.getByText("The download didn't finish. Try it again.").waitFor();
    const [rowBox, tipBox] = [await huge.boundingBox(), await tip.boundingBox()];
    assert.ok(tipBox.y > rowBox.y + 20, "the tooltip sits under the pointer");
    assert.ok(tipBox.x > rowBox.x + 60, "and right of it, near the row's left end");
    await shot(page, "models-failed-hint.png");
    await page.mouse.move(0, 0);
    await tip.waitFor({ state: "detached" });
    await control("PATCH", { models: { failAtPercent: null } });
    await huge.getByRole("button", { name: "Download" }).click();
    await huge.getByRole("progressbar").waitFor();
    await huge.getByRole("button", { name: "Pause" }).click();
    await assertClean(page, problems);
    await page.close();
  });

  test("a disk too small blocks the row; a paused download on it can still be discarded", BOUND, async () => {
    const paused = { download: { state: "paused", done: 1 * GB, total: 5_027_783_488 }, on_disk: 1 * GB };
    await control("PUT", scenario({ freeDisk: 2 * GB, list: [...SHELF().slice(0, 2), entry("big", "Qwen3 8B", 5_027_783_488, paused), SHELF()[3]] }));
    const { page, problems } = await openModels();
    const huge = row(page, "gpt-oss 20B");
    await huge.getByText("12.1 GB · Needs 11.1 GB more free space", { exact: false }).waitFor();
    assert.equal(await huge.getByRole("button").count(), 0, "nothing to offer");
    assert.equal(await huge.locator(".models__info").evaluate((e) => getComputedStyle(e).opacity), "0.45");
    const big = row(page, "Qwen3 8B");
    assert.equal(await big.getByRole("button", { name: "Continue" }).isDisabled(), true);
    await big.getByRole("button", { name: "Discard the Qwen3 8B download" }).click();
    await big.getByText("Discard the download?").waitFor();
    await big.getByRole("button", { name: "Discard" }).click();
    await toastText(page, "Deleted Qwen3 8B, 1.0 GB freed").waitFor();
    // Discarded, it is a model not fetched that the disk still cannot hold.
    await big.getByText("5.0 GB · Needs 3.0 GB more free space", { exact: false }).waitFor();
    assert.equal(await big.getByRole("button").count(), 0);
    await assertClean(page, problems);
    await page.close();
  });
});

describe("delete, run and eject", () => {
  test("only one row asks at a time; the delete toasts name what chats use next", BOUND, async () => {
    const list = [
      entry("small", "Gemma 3 1B", 806_058_240, onDisk(806_058_240)),
      entry("mid", "Qwen3 4B", 2_497_280_256, { default: true, current: true, ...onDisk(2_497_280_256) }),
      entry("big", "Qwen3 8B", 5_027_783_488),
    ];
    await control("PUT", scenario({ list }));
    const { page, problems } = await openModels();
    const small = row(page, "Gemma 3 1B");
    const mid = row(page, "Qwen3 4B");
    await small.getByRole("button", { name: "Delete Gemma 3 1B" }).click();
    await small.getByText("Delete it from this computer?").waitFor();
    await mid.getByRole("button", { name: "Delete Qwen3 4B" }).click();
    await mid.getByText("Chats use it. Unload and delete it?").waitFor();
    assert.equal(await page.getByText("Delete it from this computer?").count(), 0, "one row asks at a time");
    await mid.getByRole("button", { name: "Cancel" }).click();
    assert.equal(await page.locator(".models__question").count(), 0);

    // The model in use goes: chats move to the other model on disk, and the page pings.
    await mid.getByRole("button", { name: "Delete Qwen3 4B" }).click();
    await mid.getByRole("button", { name: "Delete", exact: true }).click();
    await toastText(page, "Deleted Qwen3 4B. Chats use Gemma 3 1B now").waitFor();
    await mid.getByRole("button", { name: "Download" }).waitFor();
    await small.getByRole("button", { name: /Run model|Eject model/ }).waitFor();

    // The last model on disk goes: nothing is left to chat with.
    await small.getByRole("button", { name: "Delete Gemma 3 1B" }).click();
    await small.getByText("Chats use it. Unload and delete it?").waitFor();
    await small.getByRole("button", { name: "Delete", exact: true }).click();
    await toastText(page, "Deleted Gemma 3 1B. Download a model to keep chatting").waitFor();
    await small.getByRole("button", { name: "Download" }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("eject stops the model server; run starts it again", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openModels();
    const mid = row(page, "Qwen3 4B");
    await mid.getByRole("button", { name: "Eject model" }).click();
    await mid.getByRole("button", { name: "Run model" }).waitFor();
    assert.equal(await mid.getByText("In use").count(), 0);
    await mid.getByRole("button", { name: "Run model" }).click();
    await mid.getByRole("button", { name: "Eject model" }).waitFor({ timeout: 15_000 });
    await mid.getByText("In use", { exact: true }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });
});

describe("offline", () => {
  test("offline blocks what is not on disk with the hint; back online the list reloads", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openModels();
    const big = row(page, "Qwen3 8B");
    await big.getByRole("button", { name: "Download" }).waitFor();
    const before = (await app.fake.state()).models.calls;
    await page.evaluate(() => window.dispatchEvent(new Event("offline")));
    assert.equal(await big.getByRole("button", { name: "Download" }).isDisabled(), true);
    assert.equal(await big.locator(".models__info").evaluate((e) => getComputedStyle(e).opacity), "0.45");
    await big.hover({ position: { x: 300, y: 20 } });
    await page.getByRole("tooltip").getByText("Vemlo is offline. Please connect to the internet to download other models.").waitFor();
    // The model on disk still runs.
    await row(page, "Qwen3 4B").getByRole("button", { name: "Eject model" }).waitFor();
    await shot(page, "models-offline.png");

    const log = await requestsOf(page, async () => {
      await page.evaluate(() => window.dispatchEvent(new Event("online")));
      await big.getByRole("button", { name: "Download" }).waitFor();
      assert.equal(await big.getByRole("button", { name: "Download" }).isEnabled(), true);
    });
    assert.ok(log.some((url) => url.endsWith("/v1/kestrun/model/status")), "back online the list reloads");
    assert.deepEqual((await app.fake.state()).models.calls, before);
    await assertClean(page, problems);
    await page.close();
  });
});

/** The daemon addresses the page asks for while `work` runs. */
async function requestsOf(page, work) {
  const seen = [];
  const note = (request) => seen.push(request.url());
  page.on("request", note);
  try {
    await work();
    await page.waitForTimeout(300);
  } finally {
    page.off("request", note);
  }
  return seen;
}

describe("the engine download", () => {
  test("a busy engine download is followed to its end, then the status is read again", BOUND, async () => {
    await control("PUT", scenario({}, { bytesPerSec: 6_000_000, unpackMs: 400, checkMs: 400 }));
    const post = (path, body) =>
      fetch(`${app.fake.base}/v1/kestrun/${path}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
    assert.equal((await post("engine/select", { engine: "vulkan" })).status, 200);
    assert.equal((await post("engine/download", {})).status, 200);
    const seen = [];
    const { page, problems } = await app.open("/models", {
      prepare: (page) => page.on("request", (request) => seen.push(`${request.method()} ${new URL(request.url()).pathname}`)),
    });
    await page.locator(".models__list").waitFor({ timeout: 20_000 });
    const follows = () => seen.filter((line) => line === "GET /v1/kestrun/engine/download").length;
    const reads = () => seen.filter((line) => line === "GET /v1/kestrun/engine/status").length;
    assert.ok(follows() >= 1 || (await waitFor(() => follows() >= 1)), "the download is followed");
    // The download runs through unpacking and checking; once it is done the status is read again.
    await waitFor(async () => (await app.fake.state()).engine.installed?.engine === "vulkan", 30_000);
    await waitFor(() => reads() >= 2, 10_000);
    await page.waitForTimeout(2_500);
    assert.equal(follows(), 1, "one reader, not reopened once the download is done");
    assert.equal((await app.fake.state()).engine.streams, 0);
    await assertClean(page, problems);
    await page.close();
  });
});

async function waitFor(check, timeout = 10_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await check()) return true;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out: ${check}`);
}
