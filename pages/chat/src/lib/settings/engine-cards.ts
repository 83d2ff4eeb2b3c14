// The engine pane's cards: which chip, text and foot each engine shows for a status, first rule
// that applies. Kept apart from the component so each state can be read without a DOM.
import { formatSize } from "$lib/app/format";
import type { Engine, EngineDownload, EngineStatus } from "$lib/models/entries";
import { engineNotes, isEngineBusy } from "$lib/models/rules";

export type Chip = { kind: "active" | "unavailable" | "best"; text: string } | null;

export type Foot =
  | { kind: "progress"; download: EngineDownload; action: "pause" | "continue" }
  | { kind: "working"; text: string }
  | { kind: "failed"; reason: string }
  | { kind: "confirm"; question: string }
  | { kind: "none" }
  | { kind: "idle"; size: string; trash: boolean; use: "Use" | "Download" | null };

export interface EngineCard {
  engine: Engine;
  live: boolean;
  off: boolean;
  chip: Chip;
  text: string;
  foot: Foot;
}

// A failed download whose reason did not come through still says that it failed.
const FAILED = "Download failed";

export const BUSY_LINE = "Pause the download to switch engines.";

/** The engine is on this computer: it comes with the program or it is the one installed. */
export const onDisk = (engine: Engine, status: EngineStatus): boolean =>
  engine.download === 0 || status.installed?.engine === engine.engine;

export const isBusy = (status: EngineStatus | null): boolean => status !== null && isEngineBusy(status.download);

export const deleteQuestion = (label: string): string =>
  `Delete ${label}? Models run on the CPU until an engine is downloaded again.`;

function footOf(engine: Engine, status: EngineStatus, live: boolean, confirming: string | null): Foot {
  const download = status.download;
  const ours = download.engine === engine.engine && download.state !== "done";
  if (ours && (download.state === "downloading" || download.state === "paused")) {
    return { kind: "progress", download, action: download.state === "downloading" ? "pause" : "continue" };
  }
  if (ours && download.state === "unpacking") return { kind: "working", text: "Unpacking…" };
  if (ours && download.state === "checking") return { kind: "working", text: "Checking it runs here…" };
  if (ours && download.state === "failed") return { kind: "failed", reason: download.reason || FAILED };
  if (confirming === engine.engine) return { kind: "confirm", question: deleteQuestion(engine.label) };
  if (engine.unavailable) return { kind: "none" };
  const here = onDisk(engine, status);
  let size: string;
  if (engine.download === 0) size = "Included with Vemlo";
  else if (here) size = "On this computer";
  else size = formatSize(engine.download);
  return {
    kind: "idle",
    size,
    trash: engine.download > 0 && here,
    use: live ? null : here ? "Use" : "Download",
  };
}

export function engineCards(status: EngineStatus, running: string, confirming: string | null): EngineCard[] {
  return status.engines.map((engine) => {
    const live = engine.engine === running;
    const off = engine.unavailable !== null;
    let chip: Chip = null;
    if (live) chip = { kind: "active", text: "Active" };
    else if (off) chip = { kind: "unavailable", text: "Can't run here" };
    else if (engine.engine === status.auto) chip = { kind: "best", text: "Best for this computer" };
    return {
      engine,
      live,
      off,
      chip,
      text: engine.unavailable ?? (Object.hasOwn(engineNotes, engine.engine) ? engineNotes[engine.engine] : ""),
      foot: footOf(engine, status, live, confirming),
    };
  });
}
