// A subscription whose listen resolves later, while the one who asked for it may already be gone
// (a component torn down, a popup closed). The clean-up is usable at once: called early, it ends
// the subscription as soon as the listen holds.
import type { Stop } from "./bridge";

export interface Subscribed {
  /** Runs once the subscription holds, unless it was already cleaned up. */
  held?: () => void;
  /** Runs when the listen fails, unless it was already cleaned up. */
  failed?: (error: unknown) => void;
}

export function subscribe(start: () => Promise<Stop>, { held, failed }: Subscribed = {}): Stop {
  let gone = false;
  let stop: Stop | undefined;
  const ended = (error: unknown) => {
    if (!gone) failed?.(error);
  };
  let listening: Promise<Stop>;
  try {
    listening = start();
  } catch (error) {
    // A listen that throws instead of rejecting fails the same way.
    listening = Promise.reject(error);
  }
  Promise.resolve(listening).then((s) => {
    if (gone) {
      s();
      return;
    }
    stop = s;
    held?.();
  }, ended);
  return () => {
    if (gone) return;
    gone = true;
    const s = stop;
    stop = undefined;
    s?.();
  };
}
