// One native record kept in step with the page: subscribe first, then ask for one snapshot. An
// event that lands after the subscription holds is newer than the snapshot still on its way, so
// that snapshot is dropped; events from before the subscription held don't count.
import { invoke, listen, type Stop } from "../bridge/bridge";

export class Mirror<T> {
  /** The whole record as the native side last sent it; replaced, never changed in place. */
  value: T = $state.raw() as T;
  /** Whether the running watch has dealt with its snapshot: applied, dropped or refused. */
  settled = $state(false);

  readonly event: string;
  readonly command: string;

  /** `initial` should equal the native side's first record, so the page looks alike before. */
  constructor(event: string, command: string, initial: T) {
    this.event = event;
    this.command = command;
    this.value = initial;
  }

  /**
   * Starts mirroring. Returns the stop function: nothing is stored after it, and a subscription
   * still being made is ended as soon as it holds.
   */
  watch(): Stop {
    let alive = true;
    let seen = 0;
    let unlisten: Stop | undefined;
    this.settled = false;

    const snapshot = (stillCurrent: () => boolean) =>
      invoke<T>(this.command)
        .then(
          (record) => {
            if (alive && stillCurrent()) this.value = record;
          },
          // A refused snapshot leaves the record as it was.
          () => {},
        )
        .then(() => {
          if (alive) this.settled = true;
        });

    listen<T>(this.event, (record) => {
      seen += 1;
      if (alive) this.value = record;
    }).then(
      (stop) => {
        if (!alive) {
          stop();
          return;
        }
        unlisten = stop;
        const noted = seen;
        void snapshot(() => seen === noted);
      },
      // No live updates then: one snapshot is all the record gets.
      () => {
        if (alive) void snapshot(() => true);
      },
    );

    return () => {
      alive = false;
      unlisten?.();
      unlisten = undefined;
    };
  }
}
