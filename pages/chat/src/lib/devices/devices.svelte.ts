// The devices linked to this one, whether the daemon's device network runs, and the device
// actions: linking both ways, renaming, syncing and unlinking. One instance for the page.
import { SvelteSet } from "svelte/reactivity";
import { entries, fields, flag, text } from "@vemlo/shared/shape";
import type { DaemonClient } from "$lib/app/daemon/client";
import { isDid, NOT_A_DEVICE_ID, type NamedDevice } from "./names";

export type Device = NamedDevice;

export const NO_LINKING_CODE = "Vemlo gave no linking code. Try again.";

type Client = Pick<DaemonClient, "request">;

export interface Loader {
  load(): Promise<void>;
}

/** A linked device the page can show: a non-empty `user_id`; a name of the wrong type reads as none. */
export function readDevice(raw: unknown): Device | null {
  const device = fields(raw);
  const id = text(device?.user_id);
  if (!device || !id) return null;
  return { user_id: id, username: text(device.username) };
}

/** The daemon's list, each device once (the first wins), entries without an id left out. */
export const readDevices = (raw: unknown): Device[] => entries(raw, readDevice, (device) => device.user_id);

const orNull = (name: string) => name.trim() || null;

export class DeviceStore {
  // Replaced whole on each change, never changed in place.
  list = $state.raw<Device[]>([]);
  network = $state(true);
  /** The `user_id`s whose sync request runs. */
  readonly syncing = new SvelteSet<string>();

  readonly #client: Client;
  readonly #sessions: Loader;

  constructor(client: Client, sessions: Loader) {
    this.#client = client;
    this.#sessions = sessions;
  }

  #post<T>(path: string, body: unknown = {}): Promise<T> {
    return this.#client.request<T>(path, "POST", body);
  }

  /** Silent on failure: what was shown stays. */
  async load(): Promise<void> {
    try {
      this.list = readDevices(await this.#post("peers/list-linked-devices"));
      const running = flag(fields(await this.#post("net/status"))?.is_network_running);
      if (running !== null) this.network = running;
    } catch {
      // the next load tries again
    }
  }

  async startNetwork(): Promise<void> {
    await this.#post("net/start-network");
    this.network = true;
  }

  /** A linking code that grants `id` everything; refused before any request unless `id` is a DID. */
  async invite(id: string, name: string): Promise<string> {
    const audience = id.trim();
    if (!isDid(audience)) throw new Error(NOT_A_DEVICE_ID);
    const answer = await this.#post("authz/create-token", {
      aud_did: audience,
      capability: { type: "all" },
      aud_nickname: orNull(name),
    });
    const token = text(fields(answer)?.token);
    if (!token) throw new Error(NO_LINKING_CODE);
    return token;
  }

  async join(code: string, name: string): Promise<void> {
    const token = code.trim();
    await this.#post("authz/add-token", { delegated_token: token, issuer_nickname: orNull(name) });
    await this.#post("net/link-device", { token });
    await this.load();
  }

  async sync(device: Device): Promise<void> {
    this.syncing.add(device.user_id);
    try {
      await this.#post("net/sync-with-device", { handle: device.user_id });
    } finally {
      this.syncing.delete(device.user_id);
    }
    void this.#sessions.load();
  }

  async rename(device: Device, name: string): Promise<void> {
    const username = orNull(name);
    const answer = fields(await this.#post("peers/update-peer", { user_did: device.user_id, username }));
    // The daemon's answer names the device; one without a usable name keeps what was sent.
    const given = answer && "username" in answer ? answer.username : username;
    const kept = given === null || typeof given === "string" ? given : username;
    this.list = this.list.map((entry) => (entry.user_id === device.user_id ? { ...entry, username: kept } : entry));
  }

  async unlink(device: Device): Promise<void> {
    await this.#post("peers/revoke", { peer_did: device.user_id });
    this.list = this.list.filter((entry) => entry.user_id !== device.user_id);
  }
}
