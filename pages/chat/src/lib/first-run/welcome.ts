// The first run's rules: which engine and model cases a step shows and what its buttons say.
// Pure, so each case has a test; WelcomeFlow only draws them.
import { percentDone } from "$lib/app/format";
import type { Engine, EngineStatus, ModelEntry } from "$lib/models/entries";
import { isEngineBusy, type ModelView } from "$lib/models/rules";

export const NICKNAME_MAX = 64;
export const CPU_ONLY = "Models run on the CPU. You can pick an engine any time in Settings.";

/** The engine the daemon would use: the selected one, when it is in the list. */
export function recommendedEngine(status: EngineStatus | null): Engine | null {
  return status?.engines.find((e) => e.engine === status.engine) ?? null;
}

/** The engines worth offering beside the recommended one: available, and a download to make. */
export function otherEngines(status: EngineStatus | null): Engine[] {
  if (!status) return [];
  const recommended = recommendedEngine(status);
  return status.engines.filter((e) => e.unavailable === null && e.download > 0 && e !== recommended);
}

export function pickedEngine(status: EngineStatus | null, pick: string | null): Engine | null {
  return otherEngines(status).find((e) => e.engine === pick) ?? recommendedEngine(status);
}

/** Whether the engine step has nothing to ask: the engine is fixed from outside, or it is Metal. */
export const passesEngineStep = (status: EngineStatus | null, apple: boolean): boolean =>
  status?.override != null || apple;

export type EngineCase = "failed" | "loading" | "busy" | "ready" | "choose";

export function engineCase(status: EngineStatus | null, reason: string): EngineCase {
  if (!status) return reason ? "failed" : "loading";
  if (status.download.state === "") return "loading";
  if (isEngineBusy(status.download)) return "busy";
  if (!status.needs_download || !recommendedEngine(status)) return "ready";
  return "choose";
}

/** The line of the "ready" case: the CPU, or the selected engine by its label. */
export const readyLine = (engine: string, label: string): string => (engine === "cpu" ? CPU_ONLY : `${label} is ready.`);

/** The line under the model step while an engine downloads, else empty. */
export function backgroundLine(status: EngineStatus | null, label: (id: string | null) => string): string {
  const download = status?.download;
  if (download?.state !== "downloading") return "";
  return `${label(download.engine)} is downloading in the background, ${percentDone(download.done ?? 0, download.total ?? 0)}%`;
}

/** The model picked when step 4 opens: the one already picked, else the one in use, else the default. */
export function initialChoice(list: ModelEntry[], chosen: string | null): string | null {
  if (chosen !== null) return chosen;
  return list.find((e) => e.current && e.model !== null)?.model ?? list.find((e) => e.default && e.model !== null)?.model ?? null;
}

export type ModelButton = "Start" | "Continue download" | "Download and start";

export function modelButton(entry: ModelEntry | null, view: ModelView | null): ModelButton {
  if (view?.ready) return "Start";
  return entry?.download.state === "paused" ? "Continue download" : "Download and start";
}

/** The picker option's muted line: size, then the note or else the GPU fit; empty parts left out. */
export function optionLine(view: ModelView, fit: string): string {
  return [view.size, view.note || fit].filter((part) => part !== "").join(" · ");
}
