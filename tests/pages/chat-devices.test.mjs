// Accounts and devices in Debian's Chromium against tools/fake-vemlo: the account popover signed
// out and in, a sign-in and its cancel, sign-out; the link dialog's join and invite paths, the
// wait for the other device on a fake clock and its end on close; rename, sync, unlink; the
// network notice; and two pages on two fakes linking each other. Screenshots in artifacts/.
import assert from "node:assert/strict";
import { join } from "node:path";
import { describe, test } from "node:test";
import { ARTIFACTS } from "./browser.mjs";
import { startFake, useChatPage } from "./fake-daemon.mjs";

const BOUND = { timeout: 90_000 };
const WAIT_MS = 3_000;

const ADA = "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK";
const PHONE = "did:key:z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH";

const app = useChatPage();
const { control } = app;
const devicesState = async () => (await app.fake.state()).devices;

const scenario = (more = {}) => ({
  account: { id: ADA, nickname: "ada" },
  atproto: null,
  server: { running: true },
  sessions: [],
  paths: {},
  ...more,
  devices: { syncMs: 200, ...more.devices },
});

async function openShell(daemon) {
  // Timers run on their own as time passes; runFor jumps ahead.
  const { page, problems } = await app.open("/", { daemon, prepare: (page) => page.clock.install() });
  await page.getByRole("navigation", { name: "Vemlo" }).waitFor({ timeout: 20_000 });
  return { page, problems };
}

async function assertClean(page, problems) {
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
}

const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(ARTIFACTS, `chat-devices-${name}.png`) });
};
const toast = (scope, text) => scope.getByRole("status").locator("li").filter({ hasText: text });
const section = (page) => page.getByRole("region", { name: "Devices" });
const linkDialog = (page, name = "Link a device") => page.getByRole("dialog", { name });

async function openLink(page, tab) {
  await section(page).getByRole("button", { name: "Link a device" }).first().click();
  const dialog = linkDialog(page);
  await dialog.waitFor();
  if (tab) await dialog.getByRole("tab", { name: tab }).click();
  return dialog;
}

describe("the account popover", () => {
  test("signed out: the local account and the form; Connect signs in, Sign out signs out", BOUND, async () => {
    await control("PUT", scenario());
    await app.fake.scenario("PATCH", {
      login: { events: [{ event: "authorize", data: { url: `${app.fake.base}/authorize` } }, { event: "signed_in", data: { handle: "ada.example.com", did: "did:plc:ewvi7nxzyoun6zhxrhs64oiz" }, delayMs: 300 }] },
    });
    const { page, problems } = await openShell();
    const badge = page.getByRole("button", { name: "Your accounts" });
    assert.match(await badge.innerText(), /ada\s+Local account/);
    await badge.click();
    const popover = page.locator("#account");
    await popover.waitFor();
    assert.equal(await popover.evaluate((el) => el.matches(":popover-open")), true);
    await popover.getByText("did:key:z6Mkha…ta2doK").waitFor();
    assert.equal(await popover.getByRole("button", { name: "Connect" }).isDisabled(), true);
    await shot(page, "popover-signed-out");
    // The information mark's tip shows while the mark is hovered, under its heading.
    const hint = popover.getByRole("button", { name: /^Your identity in Vemlo/ });
    await hint.hover();
    await page.waitForFunction(() => getComputedStyle(document.querySelector("#account .hint__tip")).opacity === "1");
    await shot(page, "popover-hint");
    await popover.getByRole("textbox", { name: "Atmosphere account handle" }).hover();

    await popover.getByRole("textbox", { name: "Atmosphere account handle" }).fill("@Ada.example.com");
    const popup = page.context().waitForEvent("page");
    await popover.getByRole("button", { name: "Connect" }).click();
    await toast(page, "Signed in as ada.example.com").waitFor();
    (await popup).close().catch(() => {});
    assert.deepEqual((await app.fake.state()).logins, 1);
    await popover.getByText("@ada.example.com").waitFor();
    assert.match(await badge.innerText(), /@ada\.example\.com/);
    assert.equal(await badge.locator(".cell__live").count(), 1);
    await shot(page, "popover-signed-in");

    await popover.getByRole("button", { name: "Sign out" }).click();
    await popover.getByRole("button", { name: "Connect" }).waitFor();
    assert.equal((await app.fake.state()).logouts, 1);
    assert.match(await badge.innerText(), /Local account/);

    // Light dismissal: a press outside closes it.
    await page.mouse.click(800, 300);
    assert.equal(await popover.evaluate((el) => el.matches(":popover-open")), false);
    await assertClean(page, problems);
    await page.close();
  });

  test("a sign-in waiting for the browser can be cancelled, leaving no error", BOUND, async () => {
    await control("PUT", scenario({ login: { events: [{ event: "authorize", data: { url: "http://127.0.0.1:9/authorize" } }], end: "hang" } }));
    const { page, problems } = await openShell();
    await page.getByRole("button", { name: "Your accounts" }).click();
    const popover = page.locator("#account");
    await popover.getByRole("textbox", { name: "Atmosphere account handle" }).fill("ada.example.com");
    const popup = page.context().waitForEvent("page");
    await popover.getByRole("button", { name: "Connect" }).click();
    await popover.getByText("Waiting for your browser…").waitFor();
    await (await popup).close();
    await popover.getByRole("button", { name: "Cancel" }).click();
    await popover.getByRole("button", { name: "Connect" }).waitFor();
    assert.equal(await popover.locator(".error").count(), 0);
    assert.equal(await popover.getByRole("textbox").inputValue(), "ada.example.com");
    await assertClean(page, problems);
    await page.close();
  });
});

test("in the rail the devices section hides and the badge shows only its cell", BOUND, async () => {
  await control("PUT", scenario({ devices: { linked: [{ user_id: PHONE, username: "Phone" }] } }));
  const { page, problems } = await openShell();
  await section(page).waitFor();
  await page.getByRole("button", { name: "Close the sidebar" }).click();
  await section(page).waitFor({ state: "detached" });
  const badge = page.getByRole("button", { name: "Your accounts" });
  assert.equal((await badge.innerText()).trim(), "A");
  await badge.click();
  await page.locator("#account").getByText("did:key:z6Mkha…ta2doK").waitFor();
  await shot(page, "popover-rail");
  await page.getByRole("button", { name: "Open the sidebar" }).click();
  await section(page).getByRole("button", { name: "Phone", exact: true }).waitFor();
  await assertClean(page, problems);
  await page.close();
});

describe("the link dialog", () => {
  test("invite: a pasted text that is no DID sends nothing; a DID gets a code, and the wait finds the device", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    assert.match(await section(page).innerText(), /Link a device\s+Sync chats across your devices/);
    const dialog = await openLink(page, "Add another device");
    await shot(page, "link-invite");

    const id = dialog.getByRole("textbox", { name: "Paste your other device's ID" });
    await id.fill("z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH");
    await dialog.getByRole("button", { name: "Create linking code" }).click();
    await dialog.getByText("That isn't a device ID.", { exact: false }).waitFor();
    assert.equal((await devicesState()).calls.invite, 0);

    await id.fill(` ${PHONE} `);
    await dialog.getByRole("textbox", { name: "Name your other device" }).fill("Phone");
    await dialog.getByRole("button", { name: "Create linking code" }).click();
    await dialog.getByText("Waiting for Phone to join…").waitFor();
    const code = (await dialog.locator(".link__copied").innerText()).trim();
    assert.ok(code.length > 16);
    await shot(page, "link-waiting");

    const before = (await devicesState()).calls.list;
    await page.clock.runFor(WAIT_MS);
    await page.waitForFunction(async ([base, n]) => (await (await fetch(`${base}/__fake/state`)).json()).devices.calls.list > n, [app.fake.base, before]);
    // The other device redeems the code; the next look finds it.
    const joined = await fetch(`${app.fake.base}/__fake/join`, { method: "POST", body: JSON.stringify({ code }) });
    assert.equal(joined.status, 200);
    await page.clock.runFor(WAIT_MS);
    await dialog.getByText("Linked with Phone").waitFor();
    await shot(page, "link-linked");
    await dialog.getByRole("button", { name: "Done" }).click();
    await linkDialog(page).waitFor({ state: "hidden" });
    await section(page).getByRole("button", { name: "Phone", exact: true }).waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("closing the dialog while it waits ends the wait and forgets the code", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    const dialog = await openLink(page, "Add another device");
    await dialog.getByRole("textbox", { name: "Paste your other device's ID" }).fill(PHONE);
    await dialog.getByRole("button", { name: "Create linking code" }).click();
    await dialog.getByText("Waiting for it to join…").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "hidden" });
    const before = (await devicesState()).calls.list;
    await page.clock.runFor(WAIT_MS * 10);
    await page.waitForTimeout(300);
    assert.equal((await devicesState()).calls.list, before);
    // Opened again it starts clean, on the tab last chosen.
    const again = await openLink(page);
    assert.equal(await again.getByRole("tab", { name: "Add another device" }).getAttribute("aria-selected"), "true");
    assert.equal(await again.getByRole("textbox", { name: "Paste your other device's ID" }).inputValue(), "");
    await assertClean(page, problems);
    await page.close();
  });

  test("join: this device's ID to copy, then a code from the other device links them", BOUND, async () => {
    await control("PUT", scenario());
    const { page, problems } = await openShell();
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.server.origin });
    const dialog = await openLink(page);
    await dialog.getByRole("button", { name: ADA }).click();
    await toast(dialog, "Copied").waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), ADA);
    await shot(page, "link-join");

    const { code } = await (await fetch(`${app.fake.base}/__fake/linking-code`, { method: "POST", body: JSON.stringify({ did: PHONE }) })).json();
    await dialog.getByRole("textbox", { name: "Paste the linking code" }).fill(`${code}\n`);
    await dialog.getByRole("textbox", { name: "Name your other device" }).fill("Desk");
    await dialog.getByRole("button", { name: "Link devices" }).click();
    await toast(page, "Linked with Desk").waitFor();
    await dialog.waitFor({ state: "hidden" });
    await section(page).getByRole("button", { name: "Desk", exact: true }).waitFor();
    const state = await devicesState();
    assert.deepEqual(state.linked, [{ user_id: PHONE, username: "Desk" }]);
    await assertClean(page, problems);
    await page.close();
  });

  test("a device's page: rename (same name sends nothing, blanks drop the name), sync, unlink", BOUND, async () => {
    // The sync lasts long enough to be seen running on a busy machine.
    await control("PUT", scenario({ devices: { syncMs: 2500, linked: [{ user_id: PHONE, username: "Phone" }] } }));
    const { page, problems } = await openShell();
    await section(page).getByRole("button", { name: "Phone", exact: true }).click();
    await linkDialog(page, "Phone").waitFor();
    // Its title follows the name.
    const dialog = page.locator("dialog.link");
    await shot(page, "device");
    const name = dialog.getByRole("textbox", { name: "Name" });
    await name.fill("  Phone ");
    await name.blur();
    await page.waitForTimeout(200);
    assert.equal((await devicesState()).calls.rename, 0);

    await name.fill("   ");
    await name.press("Enter");
    await linkDialog(page, "did:key:z6MkpT…vktH").waitFor();
    assert.deepEqual((await devicesState()).linked, [{ user_id: PHONE, username: null }]);
    await name.fill("Pocket");
    await name.blur();
    await linkDialog(page, "Pocket").waitFor();
    assert.equal((await devicesState()).calls.rename, 2);

    await dialog.getByRole("button", { name: "Sync chats" }).click();
    await dialog.getByRole("button", { name: "Syncing…" }).waitFor();
    assert.equal(await dialog.getByRole("button", { name: "Syncing…" }).isDisabled(), true);
    await toast(dialog, "Synced with Pocket").waitFor();
    assert.equal((await devicesState()).calls.sync, 1);

    await dialog.getByRole("button", { name: "Unlink" }).click();
    await dialog.getByText("It stops syncing with this one. Unlink it?").waitFor();
    await shot(page, "device-unlink");
    await dialog.getByRole("button", { name: "Unlink" }).click();
    await toast(page, "Unlinked Pocket").waitFor();
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual((await devicesState()).linked, []);
    await section(page).getByText("Sync chats across your devices").waitFor();
    await assertClean(page, problems);
    await page.close();
  });

  test("the sidebar's sync button syncs a device and says so", BOUND, async () => {
    await control("PUT", scenario({ devices: { syncMs: 600, linked: [{ user_id: PHONE, username: "Phone" }] } }));
    const { page, problems } = await openShell();
    const button = section(page).getByRole("button", { name: "Sync with Phone" });
    await button.click();
    assert.equal(await button.isDisabled(), true);
    await toast(page, "Synced with Phone").waitFor();
    assert.equal(await button.isDisabled(), false);
    await assertClean(page, problems);
    await page.close();
  });

  test("with the network off every page shows the notice, and Turn on clears it", BOUND, async () => {
    await control("PUT", scenario({ devices: { network: false } }));
    const { page, problems } = await openShell();
    const dialog = await openLink(page, "Set up this device");
    const notice = dialog.getByText("Vemlo' network is off, so your devices can't reach this one.");
    await notice.waitFor();
    await dialog.getByRole("tab", { name: "Add another device" }).click();
    await notice.waitFor();
    await shot(page, "network-off");
    await dialog.getByRole("button", { name: "Turn on" }).click();
    await notice.waitFor({ state: "hidden" });
    assert.equal((await devicesState()).network, true);
    await assertClean(page, problems);
    await page.close();
  });
});

test("two devices on two fakes link through the dialog, both ways", BOUND, async () => {
  await control("PUT", scenario());
  const other = await startFake(app.server.origin);
  try {
    await other.scenario("PUT", scenario({ account: { id: PHONE, nickname: "bob" } }));
    const adding = await openShell(app.fake.base);
    const setUp = await openShell(other.base);

    // On the device being added: its ID.
    const a = await openLink(adding.page);
    const id = (await a.locator(".link__copied").first().innerText()).trim();
    assert.equal(id, ADA);

    // On the device already set up: the ID becomes a code, and it waits.
    const b = await openLink(setUp.page, "Add another device");
    await b.getByRole("textbox", { name: "Paste your other device's ID" }).fill(id);
    await b.getByRole("textbox", { name: "Name your other device" }).fill("Laptop");
    await b.getByRole("button", { name: "Create linking code" }).click();
    await b.getByText("Waiting for Laptop to join…").waitFor();
    const code = (await b.locator(".link__copied").innerText()).trim();

    // Back on the device being added: the code links them.
    await a.getByRole("textbox", { name: "Paste the linking code" }).fill(code);
    await a.getByRole("textbox", { name: "Name your other device" }).fill("Desk");
    await a.getByRole("button", { name: "Link devices" }).click();
    await toast(adding.page, "Linked with Desk").waitFor();
    await section(adding.page).getByRole("button", { name: "Desk", exact: true }).waitFor();

    await setUp.page.clock.runFor(WAIT_MS);
    await b.getByText("Linked with Laptop").waitFor();
    await b.getByRole("button", { name: "Done" }).click();
    await section(setUp.page).getByRole("button", { name: "Laptop", exact: true }).waitFor();
    await assertClean(adding.page, adding.problems);
    await assertClean(setUp.page, setUp.problems);
    await adding.page.close();
    await setUp.page.close();
  } finally {
    other.stop();
  }
});
