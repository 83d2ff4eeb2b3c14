// How a model, a GPU and an engine read on screen. Pure rules, so every boundary has a test.
import { formatSize, formatVram, percentDone } from "$lib/app/format";
import type { DownloadState, EngineDownload, EngineStatus, Gpu, ModelEntry } from "./entries";

/** Kept free in GPU memory beyond a model's size (decimal bytes). */
export const GPU_MARGIN = 1_500_000_000;
/** Kept free on disk beyond what a download still needs. */
export const DISK_MARGIN = 1_000_000_000;
/** Apple GPUs share their memory with the system; this much of it is usable for a model. */
export const APPLE_SHARE = 0.75;

export interface ModelView {
  size: string;
  note: string;
  hint: string;
  ready: boolean;
  blocked: boolean;
}

export const UNAVAILABLE_VIEW = {
  note: "Unavailable",
  hint: "This model can't be used with this install of Vemlo.",
  ready: false,
  blocked: true,
} as const;

export const OFFLINE_VIEW = {
  note: "",
  hint: "Vemlo is offline. Please connect to the internet to download other models.",
  ready: false,
  blocked: true,
} as const;

export const FITS = "Fits your GPU";
export const TOO_BIG = "Bigger than your GPU, part runs on the CPU";

export const isModelEntry = (entry: ModelEntry): boolean => !("error" in entry);

export const isDownloading = (download: DownloadState | null | undefined): boolean =>
  download?.state === "downloading" || download?.state === "verifying";

export const isEngineBusy = (download: EngineDownload | null | undefined): boolean =>
  download?.state === "downloading" || download?.state === "unpacking" || download?.state === "checking";

/** The size text of a byte count that may be missing: empty then, rather than "0 GB". */
const sizeOf = (bytes: number | null | undefined): string => (bytes ? formatSize(bytes) : "");

export function describeModel(entry: ModelEntry, offline: boolean): ModelView {
  if (!isModelEntry(entry)) {
    // An entry the daemon could not describe cannot be fetched online either, model or not.
    return { size: "", ...(offline ? OFFLINE_VIEW : UNAVAILABLE_VIEW) };
  }
  const download = entry.download;
  const fetching = isDownloading(download);
  // A download of unknown size is still running: only a finished or idle one is on disk.
  if (download.state === "done" || (entry.total === null && !fetching)) {
    return { size: sizeOf(entry.total ?? entry.on_disk), note: "", hint: "", ready: true, blocked: false };
  }
  // Past here the size is known, but for a download of unknown size under way.
  const size = entry.total === null ? "" : formatSize(entry.total);
  if (offline && !fetching) return { size, ...OFFLINE_VIEW };

  const needed = (entry.total ?? 0) - (entry.on_disk ?? 0) + DISK_MARGIN;
  const blocked = entry.total !== null && entry.free_disk !== null && !fetching && needed > entry.free_disk;
  const done = download.done ?? 0;
  const total = download.total ?? 0;
  let note = "";
  switch (download.state) {
    case "downloading":
      note = `Downloading ${percentDone(done, total)}%`;
      break;
    case "verifying":
      note = "Checking what is already downloaded…";
      break;
    case "paused":
      note = `Paused at ${formatSize(done)} of ${formatSize(total)}`;
      break;
    case "failed":
      note = "Download failed";
      break;
    default:
      if (blocked) note = `Needs ${formatSize(needed - (entry.free_disk ?? 0))} more free space`;
  }
  return {
    size,
    note,
    hint: download.state === "failed" ? "The download didn't finish. Try it again." : "",
    ready: false,
    blocked,
  };
}

export function gpuFit(entry: ModelEntry, usableVram: number | null | undefined): string {
  if (!usableVram || !isModelEntry(entry) || !entry.total) return "";
  return entry.total + GPU_MARGIN <= usableVram ? FITS : TOO_BIG;
}

export const engineNotes: Record<string, string> = {
  "cuda-13": "NVIDIA GPUs and drivers from the last few years. The fastest on them",
  "cuda-12": "Older NVIDIA GPUs and drivers",
  vulkan: "Most GPUs, from AMD, Intel and NVIDIA",
  cpu: "Any computer. The slowest, and it always works",
  metal: "Uses the GPU on Apple silicon to run models.",
};

/** What a GPU card says: its first line (bold for a named card that is not Apple's, with its memory
 * as a chip), and the line under it, empty when there is nothing to add. */
export interface GpuCardView {
  name: string;
  bold: boolean;
  chip: string;
  line: string;
}

export function gpuCard(gpu: Gpu | null, driver: string | null = null, apple = false): GpuCardView {
  const name = gpu?.name ?? "";
  if (gpu?.vendor === "apple" && name !== "") {
    return { name, bold: false, chip: "", line: gpu.vram ? `${formatVram(gpu.vram)} unified memory` : "Unified memory" };
  }
  if (apple) return { name: "This Mac's GPU", bold: false, chip: "", line: "Runs models with Metal, which comes with Vemlo" };
  if (name !== "") {
    const details = [
      gpu?.compute_capability ? `Compute ${gpu.compute_capability}` : "",
      gpu?.vendor === "nvidia" && driver ? `Driver ${driver}` : "",
    ].filter((part) => part !== "");
    return { name, bold: true, chip: gpu?.vram ? formatVram(gpu.vram) : "", line: details.join(", ") };
  }
  return { name: "No GPU found", bold: false, chip: "", line: "Models run on the CPU" };
}

/** The GPU shown: the first named NVIDIA card, else the first named GPU. */
export function pickGpu(status: EngineStatus | null): Gpu | null {
  const gpus = status?.gpus ?? [];
  return gpus.find((g) => g.vendor === "nvidia" && g.name !== "") ?? gpus.find((g) => g.name !== "") ?? null;
}

export function usableVram(gpu: Gpu | null): number | null {
  if (!gpu?.vram) return null;
  return gpu.vendor === "apple" ? gpu.vram * APPLE_SHARE : gpu.vram;
}

/** The engine that really runs models: the selected one unless it still has to be fetched. */
export function runningEngine(status: EngineStatus | null): string {
  if (!status) return "";
  if (!status.needs_download) return status.engine;
  return status.installed?.engine ?? "cpu";
}
