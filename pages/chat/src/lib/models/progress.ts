// The figures of a download's bar and line, for a model or an engine download alike.
import { formatSize, percentDone, timeLeft } from "$lib/app/format";

export interface Fetching {
  state: string;
  done?: number;
  total?: number;
  bytes_per_sec?: number;
}

export interface ProgressLine {
  percent: number;
  left: string;
  right: string;
}

export function progressLine(download: Fetching): ProgressLine {
  const done = download.done ?? 0;
  const total = download.total ?? 0;
  const rate = download.state === "downloading" ? (download.bytes_per_sec ?? 0) : 0;
  const shown = rate > 0 ? ` · ${formatSize(rate)}/s` : "";
  let right: string;
  if (download.state === "verifying") right = "Checking…";
  else if (download.state === "paused") right = "Paused";
  else right = timeLeft(done, total, rate);
  return { percent: percentDone(done, total), left: `${formatSize(done)} of ${formatSize(total)}${shown}`, right };
}
