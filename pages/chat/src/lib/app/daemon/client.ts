// The page's one way to the daemon's HTTP interface. The native side only says where the daemon
// is (the host global); everything else happens here, over fetch, with no time limit on any call.
import type { Desktop } from "$lib/host/host";
import { ApiError, unreachable } from "./error";
import { EventParser, MAX_BLOCK, type StreamEvent } from "./events";

export type Method = "GET" | "POST";

export interface StreamOptions {
  method?: Method;
  body?: unknown;
  signal?: AbortSignal;
}

type Fetch = typeof fetch;
type Host = Partial<Desktop> | undefined;

// A JSON answer larger than this is refused rather than held in memory.
export const MAX_BODY = 64 * 1024 * 1024;
// An error answer's body is only looked at for its reason.
const MAX_ERROR_BODY = 64 * 1024;

export const PREFIX = "/v1/kestrun/";

/** Paths that carry a chat id; the id is encoded so that it can never change the path. */
export function sessionChatsPath(id: string): string {
  return `session/${encodeURIComponent(id)}/chats`;
}

export function requestInit(method: Method, body?: unknown, signal?: AbortSignal): RequestInit {
  const init: RequestInit = { method };
  if (method === "POST") {
    init.headers = { "content-type": "application/json" };
    init.body = body == null ? "{}" : JSON.stringify(body);
  }
  if (signal) init.signal = signal;
  return init;
}

export interface ClientOptions {
  fetch?: Fetch;
  /** The host global; read from the page's window when not given. */
  host?: () => Host;
  maxBody?: number;
  maxBlock?: number;
}

export class DaemonClient {
  readonly #fetch: Fetch;
  readonly #host: () => Host;
  readonly #maxBody: number;
  readonly #maxBlock: number;

  constructor(options: ClientOptions = {}) {
    this.#fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.#host = options.host ?? (() => (globalThis as { __VEMLO_DESKTOP__?: Partial<Desktop> }).__VEMLO_DESKTOP__);
    this.#maxBody = options.maxBody ?? MAX_BODY;
    this.#maxBlock = options.maxBlock ?? MAX_BLOCK;
  }

  get desktopHost(): Host {
    const host = this.#host();
    return host && typeof host === "object" ? host : undefined;
  }

  unreachable(): ApiError {
    return unreachable();
  }

  /** The address of a path under the interface; relative to the page without a host. */
  url(path: string): string {
    const daemon = this.desktopHost?.daemon;
    return (typeof daemon === "string" ? daemon : "") + PREFIX + path;
  }

  async request<T = unknown>(path: string, method: Method = "GET", body?: unknown): Promise<T> {
    const response = await this.#fetchDaemon(path, requestInit(method, body));
    const text = await readText(response, this.#maxBody);
    return (JSON.parse(text) as { data?: T } | null)?.data as T;
  }

  async *stream(path: string, options: StreamOptions = {}): AsyncGenerator<StreamEvent, void, undefined> {
    for await (const events of this.streamChunks(path, options)) {
      for (const event of events) {
        yield event;
        if (options.signal?.aborted) return;
      }
    }
  }

  /**
   * As `stream`, but the events that arrived together come as one list (never empty): a reader
   * that changes the page per event then redraws once per arrival rather than once per event.
   */
  async *streamChunks(path: string, options: StreamOptions = {}): AsyncGenerator<StreamEvent[], void, undefined> {
    const { method = "GET", body, signal } = options;
    let response: Response;
    try {
      response = await this.#fetchDaemon(path, requestInit(method, body, signal));
    } catch (error) {
      if (signal?.aborted) return;
      throw error;
    }
    if (!response.body) return;
    const reader = response.body.getReader();
    // A fetch that ignores its signal still stops here: cancelling ends the pending read.
    const onAbort = () => void reader.cancel().catch(() => {});
    signal?.addEventListener("abort", onAbort);
    const parser = new EventParser(this.#maxBlock);
    try {
      for (;;) {
        if (signal?.aborted) return;
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch {
          if (signal?.aborted) return;
          throw unreachable();
        }
        if (chunk.done || signal?.aborted) return;
        const events = parser.push(chunk.value);
        if (events.length > 0) yield events;
      }
    } finally {
      signal?.removeEventListener("abort", onAbort);
      await reader.cancel().catch(() => {});
    }
  }

  async #fetchDaemon(path: string, init: RequestInit): Promise<Response> {
    let response: Response;
    try {
      response = await this.#fetch(this.url(path), init);
    } catch (error) {
      if (init.signal?.aborted) throw error;
      throw unreachable();
    }
    if (response.ok) return response;
    let reason: unknown;
    try {
      reason = (JSON.parse(await readText(response, MAX_ERROR_BODY)) as { reason?: unknown } | null)?.reason;
    } catch {
      reason = undefined;
    }
    throw new ApiError(response.status, reason == null ? response.statusText : String(reason));
  }
}

/** The whole body as text, refusing one larger than `max` bytes. */
async function readText(response: Response, max: number): Promise<string> {
  if (!response.body) return "";
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let text = "";
  let size = 0;
  try {
    for (;;) {
      let chunk: ReadableStreamReadResult<Uint8Array>;
      try {
        chunk = await reader.read();
      } catch {
        throw unreachable();
      }
      const { done, value } = chunk;
      if (done) return text + decoder.decode();
      size += value.byteLength;
      if (size > max) throw new Error("The answer from Vemlo is too large");
      text += decoder.decode(value, { stream: true });
    }
  } finally {
    await reader.cancel().catch(() => {});
  }
}

export const daemon = new DaemonClient();
