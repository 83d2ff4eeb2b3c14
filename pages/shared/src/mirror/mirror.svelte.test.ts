import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { fakeShell, settle, type FakeShell } from "../bridge/fake-shell";
import { Mirror } from "./mirror.svelte";

type Health = { state: string; version?: string; reason?: string };

const EVENT = "daemon://health";
const COMMAND = "daemon_health";
const STARTING: Health = { state: "starting" };
const UP: Health = { state: "up", version: "0.9.1" };
const DOWN: Health = { state: "down", reason: "not running" };

let shell: FakeShell;
let health: Mirror<Health>;
let stop: () => void;

beforeEach(() => {
  shell = fakeShell();
  health = new Mirror<Health>(EVENT, COMMAND, STARTING);
  stop = health.watch();
});
afterEach(() => {
  stop();
  shell.uninstall();
});

describe("subscribe first, then one snapshot", () => {
  test("the snapshot is asked for only once the subscription holds; records are kept as sent", async () => {
    expect(health.value).toBe(STARTING);
    expect(shell.calls).toEqual([{ kind: "listen", name: EVENT }]);
    await settle();
    expect(shell.pending(COMMAND)).toBe(0);
    shell.confirm(EVENT);
    await settle();
    expect(shell.pending(COMMAND)).toBe(1);
    expect(health.settled).toBe(false);
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.value).toBe(UP);
    expect(health.settled).toBe(true);
    shell.deliver(EVENT, DOWN);
    expect(health.value).toBe(DOWN);
  });

  test("an event after the subscription held overtakes the snapshot, which is dropped", async () => {
    shell.confirm(EVENT);
    await settle();
    shell.deliver(EVENT, DOWN);
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.value).toBe(DOWN);
    expect(health.settled).toBe(true);
  });

  test("an event before the subscription held does not drop the snapshot", async () => {
    shell.deliver(EVENT, DOWN);
    expect(health.value).toBe(DOWN);
    shell.confirm(EVENT);
    await settle();
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.value).toBe(UP);
  });

  test("a refused subscription still gets one snapshot, applied without the event test", async () => {
    shell.refuse(EVENT, "event:listen not allowed on window panel");
    await settle();
    expect(shell.pending(COMMAND)).toBe(1);
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.value).toBe(UP);
    expect(health.settled).toBe(true);
  });

  test("a refused snapshot changes nothing but still counts as settled", async () => {
    shell.confirm(EVENT);
    await settle();
    shell.reject(COMMAND, "Command daemon_health not found");
    await settle();
    expect(health.value).toBe(STARTING);
    expect(health.settled).toBe(true);
  });
});

describe("a record the reader cannot make sense of", () => {
  // Takes a health record only with a text state; throws on a number, as a careless reader might.
  const read = (raw: unknown): Health | null => {
    if (typeof raw === "number") throw new Error("a number");
    const state = (raw as { state?: unknown } | null)?.state;
    return typeof state === "string" ? (raw as Health) : null;
  };
  const BAD: unknown[] = [null, undefined, 42, "up", { state: 5 }, {}];

  test.each(BAD.map((raw) => [String(JSON.stringify(raw)), raw]))("%s is dropped, as event or snapshot", async (_, raw) => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    const checked = new Mirror<Health>(EVENT, COMMAND, STARTING, read);
    const stopChecked = checked.watch();
    try {
      shell.deliver(EVENT, UP);
      shell.deliver(EVENT, raw);
      expect(checked.value).toBe(UP);
      shell.confirm(EVENT);
      shell.confirm(EVENT);
      await settle();
      // The first snapshot asked for is the plain store's, the second this one's.
      shell.answer(COMMAND, DOWN);
      shell.answer(COMMAND, raw);
      await settle();
      expect(checked.value).toBe(UP);
      expect(checked.settled).toBe(true);
      // Still live afterwards.
      shell.deliver(EVENT, DOWN);
      expect(checked.value).toBe(DOWN);
      expect(warned).toHaveBeenCalled();
    } finally {
      stopChecked();
      warned.mockRestore();
    }
  });

  test("without a reader, only null and undefined are dropped", () => {
    const warned = vi.spyOn(console, "warn").mockImplementation(() => {});
    try {
      for (const raw of [null, undefined]) {
        shell.deliver(EVENT, UP);
        shell.deliver(EVENT, raw);
        expect(health.value).toBe(UP);
      }
      shell.deliver(EVENT, DOWN);
      expect(health.value).toBe(DOWN);
    } finally {
      warned.mockRestore();
    }
  });
});

describe("stop", () => {
  test("before the subscription holds: it is ended as soon as it does, and no snapshot is asked for", async () => {
    stop();
    shell.confirm(EVENT);
    await settle();
    expect(shell.calls.map((c) => `${c.kind} ${c.name}`)).toEqual([`listen ${EVENT}`, `unlisten ${EVENT}`]);
    expect(shell.pending(COMMAND)).toBe(0);
    expect(health.settled).toBe(false);
  });

  test("after it: late events and a late snapshot change nothing", async () => {
    shell.confirm(EVENT);
    await settle();
    stop();
    expect(shell.calls.at(-1)).toEqual({ kind: "unlisten", name: EVENT });
    shell.deliver(EVENT, DOWN);
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.value).toBe(STARTING);
    expect(health.settled).toBe(false);
  });

  test("a late snapshot of a stopped watch does not settle a newer one", async () => {
    shell.confirm(EVENT);
    await settle();
    stop();
    stop = health.watch();
    shell.answer(COMMAND, UP);
    await settle();
    expect(health.settled).toBe(false);
    expect(health.value).toBe(STARTING);
  });
});

test("readers follow the record and the settled flag", async () => {
  const seen: string[] = [];
  const unroot = $effect.root(() => {
    $effect(() => {
      seen.push(`${health.value.state} ${health.settled ? "settled" : "waiting"}`);
    });
  });
  try {
    flushSync();
    expect(seen).toEqual(["starting waiting"]);
    shell.confirm(EVENT);
    await settle();
    shell.answer(COMMAND, UP);
    await settle();
    flushSync();
    expect(seen.at(-1)).toBe("up settled");
    shell.deliver(EVENT, DOWN);
    flushSync();
    expect(seen.at(-1)).toBe("down settled");
  } finally {
    unroot();
  }
});
