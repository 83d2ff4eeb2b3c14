// @vitest-environment jsdom
// The link dialog in a DOM, against a recording daemon: the join and invite paths, the wait for
// the other device and its end, a device's page (rename, unlink, sync) and the network notice.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi, type Mock } from "vitest";
import { app } from "$lib/app/app-state.svelte";
import { toasts } from "$lib/app/toasts.svelte";
import { fakeFetch, json, ok, type Call } from "$lib/testing/fake-fetch";
import { polyfillDialogs, settle } from "./dom-testing";
import type { Device } from "./devices.svelte";
import { devices } from "./index";
import LinkDeviceDialog, { WAIT_MS, type DialogView } from "./LinkDeviceDialog.svelte";
import { NOT_A_DEVICE_ID } from "./names";

const SELF = "did:key:z6MkSELFSELFSELFSELFSELFSELF";
const OTHER = "did:key:z6MkOTHEROTHEROTHEROTHEROTHER";

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
type Sync = (device: Device) => unknown;
const props = $state<{ view: DialogView; sync: Mock<Sync> }>({ view: null, sync: vi.fn<Sync>() });
let linked: Array<{ user_id: string; username: string | null }>;
let answers: Record<string, (call: Call) => Response>;
let calls: Call[];

beforeAll(polyfillDialogs);
beforeEach(() => {
  linked = [];
  answers = {
    "peers/list-linked-devices": () => ok(linked),
    "net/status": () => ok({ is_network_running: true }),
  };
  const fake = fakeFetch((path) => answers[path]);
  calls = fake.calls;
  vi.stubGlobal("fetch", fake.fetch);
  app.account = { id: SELF, nickname: "Ada" };
  devices.list = [];
  devices.network = true;
  toasts.list.length = 0;
  target = document.body.appendChild(document.createElement("div"));
  props.view = null;
  props.sync = vi.fn<Sync>();
  view = mount(LinkDeviceDialog, { target, props });
  flushSync();
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const dialog = () => target.querySelector("dialog")!;
const button = (name: string) =>
  [...target.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name)!;
function field(label: string): HTMLInputElement | HTMLTextAreaElement {
  const tag = [...target.querySelectorAll("label")].find((element) => element.textContent === label)!;
  return target.querySelector(`#${tag.htmlFor}`)!;
}
const paths = () => calls.map((call) => call.url.replace(/^.*\/v1\/kestrun\//, ""));
const bodyOf = (path: string) => calls.find((call) => call.url.endsWith(path))?.body;
const toastTexts = () => toasts.list.map((toast) => toast.text);

function open(next: DialogView) {
  props.view = next;
  flushSync();
}

function type(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
}

async function click(name: string) {
  button(name).click();
  flushSync();
  await settle();
  flushSync();
}

describe("opening and closing", () => {
  test("opens on link with the join tab, and closing sets the view to null", () => {
    open("link");
    expect(dialog().open).toBe(true);
    expect(dialog().querySelector("h2")?.textContent).toBe("Link a device");
    expect(target.querySelector('[role="tab"][aria-selected="true"]')?.textContent?.trim()).toBe("Set up this device");
    expect(target.textContent).toContain(SELF);
    button("Close").click();
    flushSync();
    expect(dialog().open).toBe(false);
    expect(props.view).toBeNull();
  });

  test("each opening starts clean", () => {
    open("link");
    type(field("Paste the linking code"), "CODE");
    type(field("Name your other device"), "Desk");
    button("Close").click();
    flushSync();
    open("link");
    expect(field("Paste the linking code").value).toBe("");
    expect(field("Name your other device").value).toBe("");
  });
});

describe("joining (the device being added)", () => {
  test("redeems the trimmed code, links, reloads, toasts and closes", async () => {
    answers["authz/add-token"] = () => ok({});
    answers["net/link-device"] = () => ok({});
    linked = [{ user_id: OTHER, username: "Desk" }];
    open("link");
    expect(button("Link devices").disabled).toBe(true);
    type(field("Paste the linking code"), "   ");
    expect(button("Link devices").disabled).toBe(true);
    type(field("Paste the linking code"), "  CODE\n");
    type(field("Name your other device"), " Desk ");
    await click("Link devices");
    expect(paths()).toEqual(["authz/add-token", "net/link-device", "peers/list-linked-devices", "net/status"]);
    expect(bodyOf("authz/add-token")).toEqual({ delegated_token: "CODE", issuer_nickname: "Desk" });
    expect(bodyOf("net/link-device")).toEqual({ token: "CODE" });
    expect(toastTexts()).toEqual(["Linked with Desk"]);
    expect(props.view).toBeNull();
    expect(devices.list).toEqual(linked);
  });

  test("without a name it sends null and toasts Linked", async () => {
    answers["authz/add-token"] = () => ok({});
    answers["net/link-device"] = () => ok({});
    open("link");
    type(field("Paste the linking code"), "CODE");
    await click("Link devices");
    expect(bodyOf("authz/add-token")).toEqual({ delegated_token: "CODE", issuer_nickname: null });
    expect(toastTexts()).toEqual(["Linked"]);
  });

  test("shows the wait while linking, and a failure in the dialog, which stays open with the code", async () => {
    let refuse!: () => void;
    answers["authz/add-token"] = () => json({ reason: "That code has expired" }, 400);
    const held = new Promise<void>((resolve) => (refuse = resolve));
    const fake = fakeFetch((path) => (path === "authz/add-token" ? async () => (await held, answers[path]({} as Call)) : answers[path]));
    vi.stubGlobal("fetch", fake.fetch);
    open("link");
    type(field("Paste the linking code"), "CODE");
    type(field("Name your other device"), "Desk");
    button("Link devices").click();
    flushSync();
    expect(target.textContent).toContain("Linking with Desk. Keep Vemlo open on it.");
    expect(field("Paste the linking code").disabled).toBe(true);
    refuse();
    await settle();
    flushSync();
    expect(target.querySelector(".error")?.textContent).toBe("That code has expired");
    expect(dialog().open).toBe(true);
    expect(field("Paste the linking code").value).toBe("CODE");
    expect(fake.calls.map((call) => call.url)).not.toContainEqual(expect.stringContaining("net/link-device"));
  });
});

describe("inviting (the device already set up)", () => {
  beforeEach(() => {
    answers["authz/create-token"] = () => ok({ token: "SECRET-CODE" });
    open("link");
    button("Add another device").click();
    flushSync();
  });

  test.each(["z6MkOTHER", "not a did", "did:key:", "https://example.com"])(
    "refuses %j as a device ID and sends nothing",
    async (id) => {
      type(field("Paste your other device's ID"), id);
      await click("Create linking code");
      expect(target.querySelector(".error")?.textContent).toBe(NOT_A_DEVICE_ID);
      expect(paths()).toEqual([]);
      expect(target.textContent).not.toContain("Copy this linking code");
    },
  );

  test("makes a code for the ID, waits every 3 s while open, and shows the device once it joined", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    type(field("Paste your other device's ID"), ` ${OTHER} `);
    type(field("Name your other device"), "Phone");
    await click("Create linking code");
    expect(bodyOf("authz/create-token")).toEqual({ aud_did: OTHER, capability: { type: "all" }, aud_nickname: "Phone" });
    expect(target.textContent).toContain("SECRET-CODE");
    expect(target.textContent).toContain("Waiting for Phone to join…");

    vi.advanceTimersByTime(WAIT_MS - 1);
    expect(paths().filter((p) => p === "peers/list-linked-devices")).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(paths().filter((p) => p === "peers/list-linked-devices")).toHaveLength(1);

    linked = [{ user_id: OTHER, username: "Phone" }];
    vi.advanceTimersByTime(WAIT_MS);
    await settle();
    flushSync();
    expect(target.textContent).toContain("Linked with Phone");
    // Found: the wait is over.
    vi.advanceTimersByTime(WAIT_MS * 3);
    await settle();
    expect(paths().filter((p) => p === "peers/list-linked-devices")).toHaveLength(2);
    await click("Done");
    expect(props.view).toBeNull();
  });

  test("closing the dialog ends the wait and forgets the code", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    type(field("Paste your other device's ID"), OTHER);
    await click("Create linking code");
    expect(target.textContent).toContain("SECRET-CODE");
    button("Close").click();
    flushSync();
    vi.advanceTimersByTime(WAIT_MS * 5);
    await settle();
    expect(paths()).toEqual(["authz/create-token"]);
    expect(target.textContent).not.toContain("SECRET-CODE");
  });

  test("changing the tab ends the wait and resets the form", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    type(field("Paste your other device's ID"), OTHER);
    await click("Create linking code");
    button("Set up this device").click();
    flushSync();
    vi.advanceTimersByTime(WAIT_MS * 2);
    await settle();
    expect(paths()).toEqual(["authz/create-token"]);
    button("Add another device").click();
    flushSync();
    expect(field("Paste your other device's ID").value).toBe("");
  });

  test("a code that arrives after the dialog closed is dropped", async () => {
    let answer!: () => void;
    const held = new Promise<void>((resolve) => (answer = resolve));
    answers["authz/create-token"] = () => ok({ token: "LATE-CODE" });
    const fake = fakeFetch((path) => (path === "authz/create-token" ? async (call) => (await held, answers[path](call)) : answers[path]));
    vi.stubGlobal("fetch", fake.fetch);
    type(field("Paste your other device's ID"), OTHER);
    button("Create linking code").click();
    flushSync();
    button("Close").click();
    flushSync();
    answer();
    await settle();
    open("link");
    button("Add another device").click();
    flushSync();
    expect(target.textContent).not.toContain("LATE-CODE");
  });
});

describe("a device's page", () => {
  const device = { user_id: OTHER, username: "Desk" };
  beforeEach(() => {
    devices.list = [device];
  });

  test("shows the device's name as the title and in the field, and its ID", () => {
    open(device);
    expect(dialog().querySelector("h2")?.textContent).toBe("Desk");
    expect(field("Name").value).toBe("Desk");
    expect(target.textContent).toContain(OTHER);
  });

  test.each([
    ["the same name after trimming", "  Desk ", [], "Desk"],
    ["a new name", " Work laptop", [{ user_did: OTHER, username: "Work laptop" }], "Work laptop"],
    ["blanks (the device loses its name)", "   ", [{ user_did: OTHER, username: null }], null],
  ])("on leaving the field with %s", async (_, typed, sent, kept) => {
    answers["peers/update-peer"] = (call) => ok(call.body);
    open(device);
    type(field("Name"), typed);
    field("Name").dispatchEvent(new FocusEvent("blur"));
    await settle();
    flushSync();
    expect(calls.map((call) => call.body)).toEqual(sent);
    expect(devices.list[0].username).toBe(kept);
    // Leaving it again with the same text sends nothing more.
    field("Name").dispatchEvent(new FocusEvent("blur"));
    await settle();
    expect(calls).toHaveLength(sent.length);
  });

  test("a failed rename shows the failure and keeps the typed name", async () => {
    answers["peers/update-peer"] = () => json({ reason: "Rename failed" }, 500);
    open(device);
    type(field("Name"), "Study");
    field("Name").form!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    flushSync();
    expect(target.querySelector(".error")?.textContent).toBe("Rename failed");
    expect(field("Name").value).toBe("Study");
    expect(devices.list[0].username).toBe("Desk");
  });

  test("unlinks only after the confirmation, then toasts and closes", async () => {
    answers["peers/revoke"] = () => ok({});
    open(device);
    await click("Unlink");
    expect(target.textContent).toContain("It stops syncing with this one. Unlink it?");
    await click("Cancel");
    expect(paths()).toEqual([]);
    await click("Unlink");
    await click("Unlink");
    expect(bodyOf("peers/revoke")).toEqual({ peer_did: OTHER });
    expect(toastTexts()).toEqual(["Unlinked Desk"]);
    expect(devices.list).toEqual([]);
    expect(props.view).toBeNull();
  });

  test("Sync chats hands the device to the sync action and is held while it syncs", () => {
    open(device);
    button("Sync chats").click();
    expect(props.sync).toHaveBeenCalledWith(device);
    devices.syncing.add(OTHER);
    flushSync();
    const syncing = button("Syncing…");
    expect(syncing.disabled).toBe(true);
    expect(syncing.querySelector(".spin")).not.toBeNull();
    devices.syncing.delete(OTHER);
  });
});

describe("the network notice", () => {
  test.each(["link", { user_id: OTHER, username: null }] as const)("shows on %o and goes once Turn on is accepted", async (next) => {
    answers["net/start-network"] = () => ok({});
    devices.network = false;
    open(next);
    expect(target.textContent).toContain("Vemlo' network is off, so your devices can't reach this one.");
    await click("Turn on");
    expect(paths()).toEqual(["net/start-network"]);
    expect(target.textContent).not.toContain("network is off");
  });

  test("a refused Turn on keeps the notice and says why", async () => {
    answers["net/start-network"] = () => json({ reason: "No network here" }, 500);
    devices.network = false;
    open("link");
    await click("Turn on");
    expect(target.textContent).toContain("network is off");
    expect(target.querySelector(".error")?.textContent).toBe("No network here");
  });
});
