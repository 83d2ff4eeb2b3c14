// What each row of the models page offers, and what its buttons do. The choice is a pure rule so
// that every row kind has a test; the page only draws it.
import type { Server } from "$lib/app/app-state.svelte";
import { messageOf } from "$lib/app/daemon/error";
import { formatSize } from "$lib/app/format";
import type { ModelEntry, Removed } from "./entries";
import type { ModelView } from "./rules";
import { isDownloading, isModelEntry } from "./rules";

export type RowActions =
  | { kind: "confirm"; question: string; button: "Delete" | "Discard" }
  | { kind: "ready"; run: "starting" | "eject" | "run" }
  | { kind: "pause" }
  /** `discard`: a trash button for the paused download; `disabled`: the fetch button is greyed. */
  | { kind: "fetch"; label: "Continue" | "Download"; discard: boolean; disabled: boolean }
  | { kind: "none" };

export interface RowContext {
  confirming: string | null;
  inUse: boolean;
  server: Server;
  /** Some model is being fetched. */
  busy: boolean;
}

export function rowActions(entry: ModelEntry, view: ModelView, context: RowContext): RowActions {
  if (entry.model !== null && context.confirming === entry.model) {
    if (!view.ready) return { kind: "confirm", question: "Discard the download?", button: "Discard" };
    if (context.inUse) return { kind: "confirm", question: "Chats use it. Unload and delete it?", button: "Delete" };
    return { kind: "confirm", question: "Delete it from this computer?", button: "Delete" };
  }
  // Every action names the model; an entry without a reference has nothing to offer.
  if (isModelEntry(entry) && entry.model === null) return { kind: "none" };
  if (view.ready) {
    if (context.inUse && context.server === "starting") return { kind: "ready", run: "starting" };
    if (context.inUse && context.server === "on") return { kind: "ready", run: "eject" };
    return { kind: "ready", run: "run" };
  }
  const model = isModelEntry(entry);
  const paused = model && entry.download.state === "paused";
  if (model && !view.blocked) {
    if (isDownloading(entry.download)) return { kind: "pause" };
    return { kind: "fetch", label: paused ? "Continue" : "Download", discard: paused, disabled: context.busy };
  }
  // A paused download that cannot go on (offline, or the disk filled up) can still be thrown away.
  if (paused) return { kind: "fetch", label: "Continue", discard: true, disabled: true };
  if (view.hint) return { kind: "fetch", label: "Download", discard: false, disabled: true };
  return { kind: "none" };
}

export interface Deps {
  models: {
    list: ModelEntry[];
    inUse: ModelEntry | null;
    use(model: string): Promise<void>;
    remove(model: string, unload?: boolean): Promise<Removed>;
  };
  app: { server: Server; ping(): Promise<boolean>; startServer(): Promise<void>; stopServer(): Promise<void> };
  toasts: { show(text: string): void };
}

export async function deleteModel(entry: ModelEntry, deps: Deps): Promise<void> {
  if (entry.model === null) return;
  const unload = deps.models.inUse?.key === entry.key;
  let answer: Removed;
  try {
    answer = await deps.models.remove(entry.model, unload);
  } catch (error) {
    deps.toasts.show(messageOf(error));
    return;
  }
  if (!unload) {
    deps.toasts.show(`Deleted ${entry.label}, ${formatSize(answer.freed)} freed`);
    return;
  }
  const next = answer.current === null ? undefined : deps.models.list.find((e) => e.model === answer.current);
  deps.toasts.show(`Deleted ${entry.label}. ${next ? `Chats use ${next.label} now` : "Download a model to keep chatting"}`);
  await deps.app.ping();
}

/** Selects the model when chats do not use it yet, then starts the model server if it is off. */
export async function runModel(entry: ModelEntry, deps: Deps): Promise<void> {
  if (entry.model === null) return;
  if (deps.models.inUse?.key !== entry.key) await deps.models.use(entry.model);
  if (deps.app.server === "off") await deps.app.startServer();
}
