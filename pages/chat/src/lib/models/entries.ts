// The daemon's model list and engine status as the views can use them. Each member is read with the
// type the views draw it with (a wrong type reads as missing), members not named here are carried
// along, and one bad entry is left out without failing the rest: a model list with a null, a record
// of the wrong shape or a repeated id still shows every good entry, each under a key of its own.
import { fields, flag, number, text } from "@vemlo/shared/shape";

/** A download state of a model: `state` is any text; the numbers are there while there is progress. */
export interface DownloadState {
  state: string;
  done?: number;
  total?: number;
  bytes_per_sec?: number;
  [member: string]: unknown;
}

export interface ModelEntry {
  /** The key of the entry's row: the daemon's `id`, or a stand-in when it gave none that can be used. */
  key: string;
  id: string | null;
  /** Sent back in every model request; null when the daemon could not resolve the entry. */
  model: string | null;
  label: string;
  default: boolean;
  current: boolean;
  download: DownloadState;
  total: number | null;
  on_disk: number | null;
  free_disk: number | null;
  /** Present only on an entry the daemon could not describe. */
  error?: unknown;
  [member: string]: unknown;
}

export interface Gpu {
  name: string;
  vendor: string;
  vram: number | null;
  compute_capability: string | null;
}

export interface Engine {
  engine: string;
  label: string;
  download: number;
  unavailable: string | null;
}

export interface EngineDownload {
  engine: string | null;
  state: string;
  done?: number;
  total?: number;
  bytes_per_sec?: number;
  reason?: string;
  [member: string]: unknown;
}

export interface EngineStatus {
  gpus: Gpu[];
  nvidia_driver: string | null;
  engine: string;
  pick: string;
  auto: string;
  needs_download: boolean;
  installed: { engine: string } | null;
  engines: Engine[];
  download: EngineDownload;
  override: string | null;
  llama_cpp: string;
  [member: string]: unknown;
}

/** What the delete request answers. */
export interface Removed {
  freed: number;
  current: string | null;
}

const isKey = (value: unknown): value is string | number =>
  (typeof value === "string" && value !== "") || (typeof value === "number" && Number.isFinite(value));

/** The numbers of a download state, each only when it is a finite number. */
function progress(item: Record<string, unknown>): Pick<DownloadState, "done" | "total" | "bytes_per_sec"> {
  const out: Pick<DownloadState, "done" | "total" | "bytes_per_sec"> = {};
  for (const name of ["done", "total", "bytes_per_sec"] as const) {
    const value = number(item[name]);
    if (value !== null) out[name] = value;
  }
  return out;
}

/** A model download state; anything unreadable is a model not being fetched. */
export function downloadState(raw: unknown): DownloadState {
  const item = fields(raw);
  if (!item) return { state: "" };
  const { model: _model, ...rest } = item;
  return { ...rest, state: text(item.state) ?? "", ...progress(item) };
}

/** One event of the model stream (or the answer of a download or pause): the model it is about and its state. */
export function modelEvent(raw: unknown): { model: string; download: DownloadState } | null {
  const item = fields(raw);
  const model = text(item?.model);
  if (!item || model === null) return null;
  return { model, download: downloadState(item) };
}

function modelEntry(raw: unknown, at: number): ModelEntry | null {
  const item = fields(raw);
  if (!item) return null;
  const id = isKey(item.id) ? String(item.id) : null;
  const model = text(item.model);
  const entry: ModelEntry = {
    ...item,
    key: id === null ? `#${at}` : `id:${id}`,
    id,
    model: model === "" ? null : model,
    label: text(item.label) ?? model ?? "",
    default: flag(item.default) ?? false,
    current: flag(item.current) ?? false,
    download: downloadState(item.download),
    total: number(item.total),
    on_disk: number(item.on_disk),
    free_disk: number(item.free_disk),
  };
  if (!("error" in item)) delete entry.error;
  return entry;
}

/** The models of GET "model/status": every record kept, in order; a repeated id keeps the first. */
export function modelEntries(data: unknown): ModelEntry[] {
  const raw = fields(data)?.models;
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const kept: ModelEntry[] = [];
  raw.forEach((item, at) => {
    const entry = modelEntry(item, at);
    if (!entry || seen.has(entry.key)) return;
    seen.add(entry.key);
    kept.push(entry);
  });
  return kept;
}

export function removed(data: unknown): Removed {
  const item = fields(data);
  return { freed: number(item?.freed) ?? 0, current: text(item?.current) || null };
}

function gpu(raw: unknown): Gpu | null {
  const item = fields(raw);
  if (!item) return null;
  return {
    name: text(item.name) ?? "",
    vendor: text(item.vendor) ?? "",
    vram: number(item.vram),
    compute_capability: text(item.compute_capability) || null,
  };
}

function engine(raw: unknown): Engine | null {
  const item = fields(raw);
  const id = text(item?.engine);
  if (!item || !id) return null;
  return {
    engine: id,
    label: text(item.label) || id,
    download: Math.max(0, number(item.download) ?? 0),
    unavailable: text(item.unavailable) || null,
  };
}

export function engineDownload(raw: unknown): EngineDownload {
  const item = fields(raw);
  if (!item) return { engine: null, state: "" };
  const out: EngineDownload = { ...item, engine: text(item.engine), state: text(item.state) ?? "", ...progress(item) };
  const reason = text(item.reason);
  if (reason === null) delete out.reason;
  else out.reason = reason;
  return out;
}

/** The engine status, or null when the answer is not a record at all. */
export function engineStatus(data: unknown): EngineStatus | null {
  const item = fields(data);
  if (!item) return null;
  const gpus = Array.isArray(item.gpus) ? item.gpus.map(gpu).filter((g): g is Gpu => g !== null) : [];
  const seen = new Set<string>();
  const engines: Engine[] = [];
  for (const raw of Array.isArray(item.engines) ? item.engines : []) {
    const found = engine(raw);
    if (!found || seen.has(found.engine)) continue;
    seen.add(found.engine);
    engines.push(found);
  }
  const installed = text(fields(item.installed)?.engine);
  return {
    ...item,
    gpus,
    nvidia_driver: text(item.nvidia_driver) || null,
    engine: text(item.engine) ?? "",
    pick: text(item.pick) ?? "auto",
    auto: text(item.auto) ?? "",
    needs_download: flag(item.needs_download) ?? false,
    installed: installed ? { engine: installed } : null,
    engines,
    download: engineDownload(item.download),
    override: text(item.override) || null,
    llama_cpp: text(item.llama_cpp) ?? "",
  };
}
