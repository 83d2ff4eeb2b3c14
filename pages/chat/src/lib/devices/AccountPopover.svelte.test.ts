// @vitest-environment jsdom
// The account badge and popover: signed out, signing in (waiting, cancelled, failed), signed in,
// signing out, and the rail's compact badge.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { app } from "$lib/app/app-state.svelte";
import { ApiError } from "$lib/app/daemon/error";
import { toasts } from "$lib/app/toasts.svelte";
import { accountInfo } from "@vemlo/shared/account-info";
import AccountPopover from "./AccountPopover.svelte";
import { settle } from "./dom-testing";

const ID = "did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK";
const ATPROTO = { handle: "ada.example.com", did: "did:plc:ewvi7nxzyoun6zhxrhs64oiz" };

let target: HTMLElement;
let view: Record<string, unknown> | undefined;
const props = $state({ compact: false });

beforeEach(() => {
  app.account = { id: ID, nickname: "ada" };
  app.atproto = null;
  app.authorizing = false;
  toasts.list.length = 0;
  props.compact = false;
  target = document.body.appendChild(document.createElement("div"));
  vi.stubGlobal("open", vi.fn(() => null));
});
afterEach(() => {
  if (view) unmount(view);
  view = undefined;
  target.remove();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

function show() {
  view = mount(AccountPopover, { target, props });
  flushSync();
}

const badge = () => target.querySelector<HTMLButtonElement>('button[aria-label="Your accounts"]');
const popover = () => target.querySelector<HTMLElement>("#account")!;
const handleField = () => target.querySelector<HTMLInputElement>('input[aria-label="Atmosphere account handle"]')!;
const button = (name: string) => [...target.querySelectorAll("button")].find((b) => b.textContent?.trim() === name)!;

function type(text: string) {
  handleField().value = text;
  handleField().dispatchEvent(new Event("input", { bubbles: true }));
  flushSync();
}

async function connect() {
  handleField().form!.dispatchEvent(new Event("submit", { cancelable: true }));
  flushSync();
}

describe("the badge", () => {
  test("is drawn only while a local account exists", () => {
    app.account = null;
    show();
    expect(badge()).toBeNull();
    app.account = { id: ID, nickname: "ada" };
    flushSync();
    expect(badge()).not.toBeNull();
  });

  test("toggles the native popover, which is light-dismissed", () => {
    show();
    expect(badge()!.getAttribute("popovertarget")).toBe("account");
    expect(popover().getAttribute("popover")).toBe("auto");
  });

  test.each([
    [false, null, "Local account", false],
    [false, ATPROTO, "@ada.example.com", true],
    [true, ATPROTO, null, true],
  ])("compact %s, signed in %o: sub line %s", (compact, atproto, sub, live) => {
    props.compact = compact;
    app.atproto = atproto;
    show();
    expect(badge()!.querySelector(".cell__face")?.textContent).toBe("A");
    expect(badge()!.querySelector(".cell__live") !== null).toBe(live);
    expect(badge()!.querySelector(".badge__sub")?.textContent ?? null).toBe(sub);
    expect(badge()!.textContent?.includes("ada")).toBe(!compact);
  });

  test("members of the wrong type show as empty rather than breaking the sidebar", () => {
    app.account = { id: 42, nickname: null } as unknown as typeof app.account;
    app.atproto = { handle: ["x"], did: {} } as unknown as typeof app.atproto;
    show();
    expect(badge()!.querySelector(".cell__face")?.textContent).toBe("");
    expect(badge()!.querySelector(".badge__sub")?.textContent).toBe("@");
    expect(popover().querySelector(".accounts__id")?.textContent).toBe("");
  });

  test("an emoji nickname shows its emoji whole", () => {
    app.account = { id: ID, nickname: "🦊 fox" };
    show();
    expect(badge()!.querySelector(".cell__face")?.textContent).toBe("🦊");
  });
});

describe("the popover", () => {
  test("shows the local account with its short id and both help marks", () => {
    show();
    expect(popover().textContent).toContain("Vemlo Account");
    expect(popover().querySelector(".accounts__id")?.textContent).toBe("did:key:z6Mkha…ta2doK");
    const hints = [...popover().querySelectorAll<HTMLButtonElement>("button.hint")];
    expect(hints.map((hint) => hint.getAttribute("aria-label"))).toEqual([accountInfo.vemlo, accountInfo.atmosphere]);
    expect(hints.every((hint) => hint.type === "button")).toBe(true);
  });

  test("Connect waits for a handle that is not blank", () => {
    show();
    expect(button("Connect").disabled).toBe(true);
    type("   ");
    expect(button("Connect").disabled).toBe(true);
    type("@Ada.example.com");
    expect(button("Connect").disabled).toBe(false);
  });

  test("a sign-in shows its wait, then toasts and shows the account", async () => {
    let finish!: () => void;
    const signIn = vi.spyOn(app, "signIn").mockImplementation(
      () =>
        new Promise<void>((resolve) => {
          finish = () => {
            app.atproto = ATPROTO;
            resolve();
          };
        }),
    );
    show();
    type("@Ada.example.com ");
    await connect();
    expect(signIn).toHaveBeenCalledWith("@Ada.example.com ", null, expect.any(AbortSignal));
    expect(popover().textContent).toContain("Getting the sign-in page ready…");
    app.authorizing = true;
    flushSync();
    expect(popover().textContent).toContain("Waiting for your browser…");
    app.authorizing = false;
    finish();
    await settle();
    flushSync();
    expect(toasts.list.map((toast) => toast.text)).toEqual(["Signed in as ada.example.com"]);
    expect(popover().querySelector(".accounts__handle")?.textContent).toBe("@ada.example.com");
    expect(button("Sign out")).toBeDefined();
  });

  test("a cancelled sign-in ends quietly and closes the window it opened", async () => {
    const popup = { close: vi.fn() };
    vi.stubGlobal("open", vi.fn(() => popup));
    vi.spyOn(app, "signIn").mockImplementation(
      (_handle, _popup, signal) =>
        new Promise<void>((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")))),
    );
    show();
    type("ada.example.com");
    await connect();
    button("Cancel").click();
    await settle();
    flushSync();
    expect(popover().querySelector(".error")).toBeNull();
    expect(toasts.list).toEqual([]);
    expect(popup.close).toHaveBeenCalled();
    expect(handleField().value).toBe("ada.example.com");
  });

  test("a failed sign-in shows its message under the form and keeps the handle", async () => {
    vi.spyOn(app, "signIn").mockRejectedValue(new Error("Handle not found"));
    show();
    type("nobody.example.com");
    await connect();
    await settle();
    flushSync();
    expect(popover().querySelector(".error")?.textContent).toBe("Handle not found");
    expect(handleField().value).toBe("nobody.example.com");
  });

  test.each([
    [null, []],
    [new ApiError(500, "Sign-out failed"), ["Sign-out failed"]],
  ])("signing out (failure %o)", async (failure, told) => {
    app.atproto = ATPROTO;
    const signOut = vi.spyOn(app, "signOut").mockImplementation(async () => {
      if (failure) throw failure;
      app.atproto = null;
    });
    show();
    button("Sign out").click();
    await settle();
    flushSync();
    expect(signOut).toHaveBeenCalled();
    expect(toasts.list.map((toast) => toast.text)).toEqual(told);
    expect(handleField() === null).toBe(failure !== null);
  });
});
