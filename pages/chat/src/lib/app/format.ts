// Sizes, times and shortcuts as the model, engine, download and composer views show them.

export function formatSize(bytes?: number | null): string {
  if (!bytes) return "0 GB";
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

export function timeLeft(done: number, total: number, rate?: number | null): string {
  // A rate the daemon got wrong (negative, not a number) tells nothing about the time left.
  if (!rate || !(rate > 0) || !Number.isFinite(rate)) return "";
  const s = Math.max(0, Math.round((total - done) / rate));
  if (!Number.isFinite(s)) return "";
  if (s < 60) return `${s} s left`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s left`;
  return `${Math.floor(m / 60)} h ${m % 60} min left`;
}

/** Whole percent, kept within 0-100 whatever the daemon counts, so no bar overflows. */
export function percentDone(done: number, total?: number | null): number {
  if (!total || !(total > 0)) return 0;
  const percent = Math.floor((done / total) * 100);
  if (!Number.isFinite(percent)) return 0;
  return Math.min(100, Math.max(0, percent));
}

export function formatVram(bytes: number): string {
  return `${Math.round(bytes / 2 ** 30)} GB`;
}

export function isMac(): boolean {
  const nav = globalThis.navigator;
  const platform = nav?.platform || nav?.userAgent || "";
  return /Mac|iPhone|iPad/.test(platform);
}

export function shortcutLabel(key: string, shift = false, mac = isMac()): string {
  if (mac) return `${shift ? "⇧ " : ""}⌘ ${key}`;
  return `Ctrl+${shift ? "Shift+" : ""}${key}`;
}
