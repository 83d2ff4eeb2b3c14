// @vitest-environment jsdom
// The sidebar's devices: the empty entry, the rows, and the quick sync with its toasts.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { toasts } from "$lib/app/toasts.svelte";
import { polyfillDialogs, settle } from "./dom-testing";
import DevicesSection from "./DevicesSection.svelte";
import { devices } from "./index";

const NAMED = { user_id: "did:key:z6MkNAMEDNAMEDNAMEDNAMEDNAMED", username: "Desk" };
const BARE = { user_id: "did:key:z6MkBAREBAREBAREBAREBAREBARE", username: null };

let target: HTMLElement;
let view: Record<string, unknown> | undefined;

beforeAll(polyfillDialogs);
beforeEach(() => {
  devices.list = [];
  devices.syncing.clear();
  toasts.list.length = 0;
  target = document.body.appendChild(document.createElement("div"));
  view = mount(DevicesSection, { target });
  flushSync();
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.restoreAllMocks();
});

const region = () => target.querySelector('section[aria-label="Devices"]')!;
const dialog = () => target.querySelector("dialog")!;
const rows = () => [...target.querySelectorAll(".devices__row")];

test("without devices: one entry that opens the link dialog", () => {
  expect(region().textContent).toContain("Link a device");
  expect(region().textContent).toContain("Sync chats across your devices");
  target.querySelector<HTMLButtonElement>(".devices__empty")!.click();
  flushSync();
  expect(dialog().open).toBe(true);
  expect(dialog().querySelector("h2")?.textContent).toBe("Link a device");
});

describe("with devices", () => {
  beforeEach(() => {
    devices.list = [NAMED, BARE];
    flushSync();
  });

  test("one row per device in the list's order, named, with the id as tooltip", () => {
    expect(rows().map((row) => row.querySelector(".devices__name")?.textContent)).toEqual(["Desk", "did:key:z6MkBA…BARE"]);
    expect(rows()[1].querySelector(".devices__open")?.getAttribute("title")).toBe(BARE.user_id);
    expect(rows()[1].querySelector(".devices__sync")?.getAttribute("aria-label")).toBe("Sync with did:key:z6MkBA…BARE");
  });

  test("a row opens the device's page; the plus opens the link page", () => {
    rows()[0].querySelector<HTMLButtonElement>(".devices__open")!.click();
    flushSync();
    expect(dialog().querySelector("h2")?.textContent).toBe("Desk");
    dialog().querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
    flushSync();
    target.querySelector<HTMLButtonElement>('button[aria-label="Link a device"]')!.click();
    flushSync();
    expect(dialog().querySelector("h2")?.textContent).toBe("Link a device");
  });

  test.each([
    [null, "Synced with Desk"],
    [new Error("Desk is offline"), "Desk is offline"],
  ])("sync (failure %o) is held with a spinner while it runs, then toasts %s", async (failure, told) => {
    let finish!: () => void;
    vi.spyOn(devices, "sync").mockImplementation(async (device) => {
      devices.syncing.add(device.user_id);
      await new Promise<void>((resolve) => (finish = resolve));
      devices.syncing.delete(device.user_id);
      if (failure) throw failure;
    });
    const button = () => rows()[0].querySelector<HTMLButtonElement>(".devices__sync")!;
    button().click();
    flushSync();
    expect(button().disabled).toBe(true);
    expect(button().querySelector(".spin")).not.toBeNull();
    expect(rows()[1].querySelector<HTMLButtonElement>(".devices__sync")!.disabled).toBe(false);
    finish();
    await settle();
    flushSync();
    expect(button().disabled).toBe(false);
    expect(toasts.list.map((toast) => toast.text)).toEqual([told]);
  });
});
