// The hardware, the engine that runs models, and the engine download. One instance for the page.
import type { DaemonClient } from "$lib/app/daemon/client";
import { messageOf } from "$lib/app/daemon/error";
import { fields, number } from "@vemlo/shared/shape";
import { engineDownload, engineStatus, type EngineStatus } from "./entries";
import { isEngineBusy, pickGpu, runningEngine, usableVram } from "./rules";

/** Quiet time before the engine download is followed again after its stream broke or ended early. */
export const FOLLOW_RETRY_MS = 2_000;

type Client = Pick<DaemonClient, "request" | "stream">;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class EngineStore {
  status = $state.raw<EngineStatus | null>(null);
  reason = $state("");
  readonly gpu = $derived(pickGpu(this.status));
  readonly running = $derived(runningEngine(this.status));
  readonly usableVram = $derived(usableVram(this.gpu));
  readonly apple = $derived(this.status?.engine === "metal");

  #following = false;
  readonly #client: Client;

  constructor(client: Client) {
    this.#client = client;
  }

  /** An engine id's label, else the id itself. */
  label(id: string | null | undefined): string {
    if (!id) return "";
    return this.status?.engines.find((e) => e.engine === id)?.label ?? id;
  }

  get following(): boolean {
    return this.#following;
  }

  async load(): Promise<void> {
    if (await this.#fetch()) this.#followIfBusy();
  }

  async #fetch(): Promise<boolean> {
    try {
      this.#take(await this.#client.request<unknown>("engine/status"));
      this.reason = "";
      return true;
    } catch (error) {
      this.reason = messageOf(error);
      return false;
    }
  }

  async select(engine: string): Promise<void> {
    this.#take(await this.#client.request<unknown>("engine/select", "POST", { engine }));
    this.#followIfBusy();
  }

  async download(): Promise<void> {
    this.#setDownload(await this.#client.request<unknown>("engine/download", "POST", {}));
    void this.follow();
  }

  async pause(): Promise<void> {
    this.#setDownload(await this.#client.request<unknown>("engine/download/pause", "POST", {}));
  }

  async delete(): Promise<number> {
    const answer = await this.#client.request<unknown>("engine/delete", "POST", {});
    await this.load();
    return number(fields(answer)?.freed) ?? 0;
  }

  /** Reads the engine download stream while it runs, then reloads the status. */
  async follow(): Promise<void> {
    if (this.#following) return;
    this.#following = true;
    let broke = false;
    try {
      for await (const event of this.#client.stream("engine/download")) {
        let parsed: unknown;
        try {
          parsed = JSON.parse(event.data);
        } catch {
          continue;
        }
        this.#setDownload(parsed);
      }
    } catch {
      broke = true;
    }
    if (broke) {
      await wait(FOLLOW_RETRY_MS);
      this.#following = false;
      await this.load();
      return;
    }
    this.#following = false;
    // A stream that ended while the daemon still calls the download busy is not reopened at once:
    // that would be a tight loop of requests.
    if (!(await this.#fetch())) return;
    if (this.status && isEngineBusy(this.status.download)) {
      await wait(FOLLOW_RETRY_MS);
      this.#followIfBusy();
    }
  }

  #take(answer: unknown): void {
    const status = engineStatus(answer);
    if (status) this.status = status;
  }

  #setDownload(answer: unknown): void {
    if (this.status && fields(answer)) this.status = { ...this.status, download: engineDownload(answer) };
  }

  #followIfBusy(): void {
    if (this.status && isEngineBusy(this.status.download)) void this.follow();
  }
}
