// The page-wide start-up and connection state: which phase the page is in, the local account, the
// AT Protocol identity and the model server as last seen. One instance for the life of the page.
import { daemon, type DaemonClient } from "./daemon/client";
import { messageOf, statusOf } from "./daemon/error";

export type Phase = "loading" | "connecting" | "welcome" | "starting" | "ready" | "failed";
export type Server = "off" | "starting" | "on";

export interface Account {
  id: string;
  nickname: string;
  [member: string]: unknown;
}

export interface Atproto {
  handle: string;
  did: string;
  [member: string]: unknown;
}

export interface Model {
  state: "loading" | "loaded" | string;
  [member: string]: unknown;
}

export const CONNECT_TRIES = 30;
export const START_PINGS = 60;
export const RETRY_MS = 1_000;

export const NOT_RUNNING = "Vemlo isn't running. Start it with `vemlo daemon start`.";
export const NOT_STARTED = "The model server didn't start. Its log is logs/server.err.log";
export const SIGN_IN_STOPPED = "Sign-in stopped before it finished. Try again.";
export const SIGN_IN_FAILED = "Sign-in failed. Try again.";
export const SIGN_IN_NO_ADDRESS = "Sign-in gave no web address to open. Try again.";

/** Where a sign-in sends the user; the page's own window and new windows, for tests. */
export interface Browser {
  assign(url: string): void;
  open(url: string): void;
}

const pageBrowser: Browser = {
  assign: (url) => globalThis.location.assign(url),
  open: (url) => void globalThis.open(url, "_blank", "noopener"),
};

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const LOOPBACK = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/;

/** An https address, or an http one on this computer's loopback. */
export function isSignInAddress(url: unknown): url is string {
  if (typeof url !== "string") return false;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  return parsed.protocol === "https:" || (parsed.protocol === "http:" && LOOPBACK.test(parsed.hostname));
}

export class AppState {
  phase = $state<Phase>("loading");
  reason = $state("");
  offline = $state(false);
  account = $state<Account | null>(null);
  atproto = $state<Atproto | null>(null);
  authorizing = $state(false);
  server = $state<Server>("off");
  model = $state<Model | null>(null);

  readonly #client: DaemonClient;
  readonly #browser: Browser;

  constructor(client: DaemonClient = daemon, browser: Browser = pageBrowser) {
    this.#client = client;
    this.#browser = browser;
  }

  async boot(): Promise<void> {
    this.phase = "loading";
    try {
      this.account = await this.reach();
    } catch (error) {
      if (statusOf(error) === 404) this.phase = "welcome";
      else this.fail(error);
      return;
    }
    void this.loadAtproto();
    if (!(await this.ping())) {
      this.phase = "starting";
      try {
        await this.startServer();
      } catch (error) {
        this.fail(error);
        return;
      }
    }
    this.phase = "ready";
  }

  async reach(): Promise<Account> {
    const host = this.#client.desktopHost;
    if (typeof host?.problem === "string") throw new Error(host.problem);
    for (let tries = 1; ; tries++) {
      try {
        return await this.#client.request<Account>("account/status");
      } catch (error) {
        if (!host || statusOf(error) !== 0) throw error;
        if (tries >= CONNECT_TRIES) throw new Error(NOT_RUNNING);
        this.phase = "connecting";
        await wait(RETRY_MS);
      }
    }
  }

  async createAccount(nickname: string): Promise<void> {
    try {
      this.account = await this.#client.request<Account>("account/create", "POST", { nickname });
    } catch (error) {
      if (statusOf(error) !== 409) throw error;
      this.account = await this.#client.request<Account>("account/status");
    }
  }

  async loadAtproto(): Promise<void> {
    try {
      this.atproto = (await this.#client.request<Atproto>("atproto/status")) ?? null;
    } catch {
      this.atproto = null;
    }
  }

  async signIn(handle: string, popup: Window | null, signal: AbortSignal): Promise<void> {
    let user = handle.trim();
    if (user.startsWith("@")) user = user.slice(1);
    try {
      const events = this.#client.stream("atproto/login", { method: "POST", body: { user_handle: user }, signal });
      for await (const { event, data } of events) {
        const value = JSON.parse(data) as Record<string, unknown> | null;
        if (event === "authorize") {
          this.authorizing = true;
          this.#send(value?.url, popup);
        } else if (event === "signed_in") {
          this.atproto = value as Atproto;
          return;
        } else if (event === "error") {
          const reason = value?.reason;
          throw new Error(typeof reason === "string" && reason !== "" ? reason : SIGN_IN_FAILED);
        }
      }
    } finally {
      this.authorizing = false;
    }
    if (!signal.aborted) throw new Error(SIGN_IN_STOPPED);
  }

  // The address comes from an outside authorization server: only a secure web address is followed
  // (plain http for this computer only), so that no other scheme runs in the page and no password
  // page is fetched in the clear.
  #send(url: unknown, popup: Window | null): void {
    if (!isSignInAddress(url)) throw new Error(SIGN_IN_NO_ADDRESS);
    if (popup) popup.location.href = url;
    else if (this.#client.desktopHost) this.#browser.assign(url);
    else this.#browser.open(url);
  }

  async signOut(): Promise<void> {
    await this.#client.request("atproto/logout", "POST", {});
    this.atproto = null;
  }

  async ping(): Promise<boolean> {
    try {
      const data = await this.#client.request<{ model?: Model } | null>("server/ping");
      this.server = "on";
      this.model = data?.model ?? null;
      this.offline = false;
      return true;
    } catch (error) {
      if (this.server !== "starting") this.server = "off";
      this.offline = statusOf(error) === 0;
      return false;
    }
  }

  async startServer(): Promise<void> {
    this.server = "starting";
    try {
      await this.#client.request("server/start", "POST", {});
    } catch (error) {
      if (statusOf(error) !== 503) {
        this.server = "off";
        throw error;
      }
    }
    for (let pings = 0; pings < START_PINGS; pings++) {
      if (await this.ping()) return;
      await wait(RETRY_MS);
    }
    this.server = "off";
    throw new Error(NOT_STARTED);
  }

  async stopServer(): Promise<void> {
    await this.#client.request("server/stop", "POST", {});
    this.server = "off";
    this.model = null;
  }

  fail(error: unknown): void {
    this.phase = "failed";
    this.reason = messageOf(error);
  }
}

export const app = new AppState();
