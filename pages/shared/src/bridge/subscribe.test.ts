import { describe, expect, test } from "vitest";
import { settle } from "./fake-shell";
import { subscribe } from "./subscribe";

// A listen the test settles by hand, with a record of everything that happened.
function listening() {
  const log: string[] = [];
  let resolve!: (stop: () => void) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<() => void>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  const stop = subscribe(() => promise, {
    held: () => log.push("held"),
    failed: (error) => log.push(`failed: ${String(error)}`),
  });
  return {
    log,
    stop,
    hold: () => resolve(() => log.push("stopped")),
    refuse: (error: unknown) => reject(error),
  };
}

type Step = "hold" | "refuse" | "clean up";

describe("subscribe", () => {
  // [steps in order, what happened]
  const cases: Array<[string, Step[], string[]]> = [
    ["holds, then is cleaned up", ["hold", "clean up"], ["held", "stopped"]],
    ["cleaned up first: stopped the moment it holds, never held", ["clean up", "hold"], ["stopped"]],
    ["cleaned up twice: stopped once", ["hold", "clean up", "clean up"], ["held", "stopped"]],
    ["cleaned up twice before it holds: stopped once", ["clean up", "clean up", "hold"], ["stopped"]],
    ["a refused listen is told, and cleaning up afterwards stops nothing", ["refuse", "clean up"], ["failed: no listen"]],
    ["a refused listen after the clean-up is nobody's business", ["clean up", "refuse"], []],
  ];

  test.each(cases)("%s", async (_, steps, want) => {
    const sub = listening();
    for (const step of steps) {
      if (step === "hold") sub.hold();
      else if (step === "refuse") sub.refuse("no listen");
      else sub.stop();
      await settle();
    }
    expect(sub.log).toEqual(want);
  });

  test("a listen that throws, or is refused with nobody told, leaves no unhandled rejection", async () => {
    // Node's own report of a rejection nobody handled.
    const { process } = globalThis as unknown as {
      process: { on(event: string, f: (e: unknown) => void): void; off(event: string, f: (e: unknown) => void): void };
    };
    const unhandled: unknown[] = [];
    const note = (error: unknown) => unhandled.push(error);
    process.on("unhandledRejection", note);
    try {
      const failed: unknown[] = [];
      const thrown = subscribe(
        () => {
          throw new Error("no bridge");
        },
        { failed: (e) => failed.push(e) },
      );
      const quiet = subscribe(() => Promise.reject(new Error("refused")));
      await settle();
      await settle();
      expect(failed).toEqual([new Error("no bridge")]);
      expect(() => {
        thrown();
        quiet();
      }).not.toThrow();
      expect(unhandled).toEqual([]);
    } finally {
      process.off("unhandledRejection", note);
    }
  });
});
