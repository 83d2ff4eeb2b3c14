// Keeps one native record in step with the page: subscribe first, then ask for a snapshot once.
// An event that lands after the subscription holds is newer than the snapshot still on its way,
// so that snapshot is dropped; events from before the subscription held don't count.
import { invoke, listen, type Stop } from "./shell";

/**
 * Feeds `apply` with every record of `event` and with one answer of `command`. `settled` runs
 * once, when the snapshot has been applied, dropped or refused. Returns the stop function:
 * nothing is applied after it, and a subscription still being made is ended when it holds.
 */
export function mirror<T>(
  event: string,
  command: string,
  apply: (record: T) => void,
  settled: () => void = () => {},
): Stop {
  let alive = true;
  let seen = 0;
  let unlisten: Stop | undefined;

  const snapshot = (stillCurrent: () => boolean) =>
    invoke<T>(command)
      .then(
        (record) => {
          if (alive && stillCurrent()) apply(record);
        },
        () => {},
      )
      .then(() => {
        if (alive) settled();
      });

  listen<T>(event, (record) => {
    seen += 1;
    if (alive) apply(record);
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
    // No live updates then: one snapshot is all the store gets.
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
