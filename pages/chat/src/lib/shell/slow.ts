// The start-up screen admits a slow start: once the model server has been starting this long.
export const SLOW_MS = 15_000;

/**
 * While `phase` is "starting": reports not slow at once and slow after SLOW_MS. Returns the
 * cancel, run when the phase moves on.
 */
export function watchSlow(phase: string, report: (slow: boolean) => void, after = SLOW_MS): () => void {
  if (phase !== "starting") return () => {};
  report(false);
  const timer = setTimeout(() => report(true), after);
  return () => clearTimeout(timer);
}
