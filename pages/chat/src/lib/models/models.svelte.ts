// The models the daemon offers, their downloads, and which one chats use. One instance for the page.
import { fields } from "@vemlo/shared/shape";
import type { DaemonClient } from "$lib/app/daemon/client";
import { messageOf } from "$lib/app/daemon/error";
import { modelEntries, modelEvent, removed, type DownloadState, type ModelEntry, type Removed } from "./entries";
import { isDownloading, isModelEntry } from "./rules";

/** Quiet time after the model event stream ends or fails, before a reload and a new stream. */
export const REOPEN_MS = 2_000;

type Client = Pick<DaemonClient, "request" | "stream">;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class ModelStore {
  // Replaced whole on each load; an event replaces one entry, never changes it in place.
  list = $state.raw<ModelEntry[]>([]);
  reason = $state("");
  readonly inUse = $derived(this.list.find((e) => e.current) ?? this.list.find((e) => e.default) ?? null);
  readonly active = $derived(this.list.find((e) => isModelEntry(e) && isDownloading(e.download)) ?? null);

  /** The selection sent when a download to use finished, so that a waiting view can tell its end. */
  selecting: { model: string; done: Promise<void> } | null = null;

  #watching = false;
  #useAfterDownload: string | null = null;
  readonly #client: Client;

  constructor(client: Client) {
    this.#client = client;
  }

  async load(): Promise<void> {
    try {
      this.list = modelEntries(await this.#client.request<unknown>("model/status"));
      this.reason = "";
    } catch (error) {
      this.reason = messageOf(error);
    }
  }

  /** The endless model event stream; returns at once when it already runs. */
  async watch(): Promise<void> {
    if (this.#watching) return;
    this.#watching = true;
    for (;;) {
      try {
        for await (const event of this.#client.stream("model/events")) {
          let parsed: unknown;
          try {
            parsed = JSON.parse(event.data);
          } catch {
            // One unreadable event is skipped; the stream itself is still good.
            continue;
          }
          this.apply(parsed);
        }
      } catch {
        // Any end is followed by the same quiet time, a reload and a new stream.
      }
      await wait(REOPEN_MS);
      await this.load();
    }
  }

  /** Puts a download state {model, ...state} into its entry; a finished download reloads the list. */
  apply(raw: unknown): void {
    const event = modelEvent(raw);
    if (!event) return;
    const at = this.list.findIndex((e) => e.model === event.model);
    if (at < 0 || !isModelEntry(this.list[at])) return;
    this.#put(at, event.download);
    if (event.download.state !== "done") return;
    if (event.model === this.#useAfterDownload) {
      const done = this.use(event.model);
      this.selecting = { model: event.model, done };
      void done.catch(() => this.load());
    } else void this.load();
  }

  #put(at: number, download: DownloadState): void {
    const list = this.list.slice();
    list[at] = { ...list[at], download };
    this.list = list;
  }

  async download(model: string): Promise<void> {
    this.#answered(model, await this.#client.request<unknown>("model/download", "POST", { model }));
  }

  async pause(model: string): Promise<void> {
    this.#answered(model, await this.#client.request<unknown>("model/download/pause", "POST", { model }));
  }

  /** An answer is an event of the model asked about, whatever model it names itself. */
  #answered(model: string, answer: unknown): void {
    const state = fields(answer);
    if (state) this.apply({ ...state, model });
  }

  async use(model: string): Promise<void> {
    this.#useAfterDownload = null;
    await this.#client.request("model/select", "POST", { model });
    await this.load();
  }

  /** Downloads a model and selects it once its download is done. */
  async downloadToUse(model: string): Promise<void> {
    this.#useAfterDownload = model;
    try {
      await this.download(model);
    } catch (error) {
      // A download that never started must not select the model some later day.
      if (this.#useAfterDownload === model) this.#useAfterDownload = null;
      throw error;
    }
  }

  get useAfterDownload(): string | null {
    return this.#useAfterDownload;
  }

  async remove(model: string, unload = false): Promise<Removed> {
    const answer = await this.#client.request<unknown>("model/delete", "POST", { model, unload });
    await this.load();
    return removed(answer);
  }
}
