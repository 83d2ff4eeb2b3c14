// One native record kept in step with the page: subscribe first, then ask for one snapshot. An
// event that lands after the subscription holds is newer than the snapshot still on its way, so
// that snapshot is dropped; events from before the subscription held don't count.
// Records come from the daemon through the native side and are never trusted as sent: each goes
// through the store's reader, and one the reader cannot make sense of is dropped, so the page keeps
// showing the last good record instead of failing on a bad one.
import { invoke, listen, type Stop } from "../bridge/bridge";
import { subscribe } from "../bridge/subscribe";

/** Makes a record fit to show out of what arrived, or answers null to drop it. */
export type Reader<T> = (raw: unknown) => T | null;

export class Mirror<T> {
  /** The whole record as the native side last sent it; replaced, never changed in place. */
  value: T = $state.raw() as T;
  /** Whether the running watch has dealt with its snapshot: applied, dropped or refused. */
  settled = $state(false);

  readonly event: string;
  readonly command: string;
  readonly #read: Reader<T>;

  /**
   * `initial` should equal the native side's first record, so the page looks alike before.
   * Without a reader, any record but null and undefined is kept as sent.
   */
  constructor(event: string, command: string, initial: T, read?: Reader<T>) {
    this.event = event;
    this.command = command;
    this.value = initial;
    this.#read = read ?? ((raw) => (raw === null || raw === undefined ? null : (raw as T)));
  }

  /** Stores what arrived if the reader makes a record of it. */
  #take(raw: unknown): void {
    let record: T | null;
    try {
      record = this.#read(raw);
    } catch (error) {
      record = null;
      console.warn(`[${this.event}]`, error);
    }
    if (record === null) {
      console.warn(`[${this.event}] dropped a record the page cannot show`);
      return;
    }
    this.value = record;
  }

  /**
   * Starts mirroring. Returns the stop function: nothing is stored after it, and a subscription
   * still being made is ended as soon as it holds.
   */
  watch(): Stop {
    let alive = true;
    let seen = 0;
    this.settled = false;

    const snapshot = (stillCurrent: () => boolean) =>
      invoke<unknown>(this.command)
        .then(
          (record) => {
            if (alive && stillCurrent()) this.#take(record);
          },
          // A refused snapshot leaves the record as it was.
          () => {},
        )
        .then(() => {
          if (alive) this.settled = true;
        });

    const stop = subscribe(
      () =>
        listen<unknown>(this.event, (record) => {
          seen += 1;
          if (alive) this.#take(record);
        }),
      {
        held: () => {
          const noted = seen;
          void snapshot(() => seen === noted);
        },
        // No live updates then: one snapshot is all the record gets.
        failed: () => void snapshot(() => true),
      },
    );

    return () => {
      alive = false;
      stop();
    };
  }
}
