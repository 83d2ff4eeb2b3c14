import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { fakeShell, settle, uninstall } from "./fake-shell";
import { mirror } from "./mirror";

const EVENT = "daemon://health";
const COMMAND = "daemon_health";
const UP = { state: "up", version: "0.9.1" };
const DOWN = { state: "down", reason: "not running" };
const STARTING = { state: "starting" };

let shell: ReturnType<typeof fakeShell>;
let applied: unknown[];
let settled: number;
let stop: () => void;

beforeEach(() => {
  shell = fakeShell();
  shell.install();
  applied = [];
  settled = 0;
  stop = mirror(EVENT, COMMAND, (record) => applied.push(record), () => settled++);
});
afterEach(uninstall);

describe("subscribe first, then one snapshot", () => {
  test("the snapshot is asked for only once the subscription holds, and is applied", async () => {
    expect(shell.calls).toEqual([{ kind: "listen", name: EVENT }]);
    shell.confirm(EVENT);
    await settle();
    expect(shell.pending(COMMAND)).toBe(1);
    shell.answer(COMMAND, UP);
    await settle();
    expect(applied).toEqual([UP]);
    expect(settled).toBe(1);
    shell.emit(EVENT, DOWN);
    expect(applied).toEqual([UP, DOWN]);
  });

  test("an event after the subscription held overtakes the snapshot, which is dropped", async () => {
    shell.confirm(EVENT);
    await settle();
    shell.emit(EVENT, DOWN);
    shell.answer(COMMAND, UP);
    await settle();
    expect(applied).toEqual([DOWN]);
    expect(settled).toBe(1);
  });

  test("an event before the subscription held does not drop the snapshot", async () => {
    shell.emit(EVENT, STARTING);
    shell.confirm(EVENT);
    await settle();
    shell.answer(COMMAND, UP);
    await settle();
    expect(applied).toEqual([STARTING, UP]);
  });

  test("a refused subscription still gets one snapshot, applied without the event test", async () => {
    shell.confirm(EVENT, "listen refused");
    await settle();
    expect(shell.pending(COMMAND)).toBe(1);
    shell.answer(COMMAND, UP);
    await settle();
    expect(applied).toEqual([UP]);
    expect(settled).toBe(1);
  });

  test("a refused snapshot changes nothing but still counts as settled", async () => {
    shell.confirm(EVENT);
    await settle();
    shell.answer(COMMAND, "boom", true);
    await settle();
    expect(applied).toEqual([]);
    expect(settled).toBe(1);
  });
});

describe("stop", () => {
  test("before the subscription holds: it is ended as soon as it does, no snapshot asked", async () => {
    stop();
    shell.confirm(EVENT);
    await settle();
    expect(shell.calls.map((c) => `${c.kind} ${c.name}`)).toEqual([`listen ${EVENT}`, `stop ${EVENT}`]);
    expect(shell.pending(COMMAND)).toBe(0);
    expect(settled).toBe(0);
  });

  test("after it: late events and a late snapshot change nothing", async () => {
    shell.confirm(EVENT);
    await settle();
    stop();
    expect(shell.calls.at(-1)).toEqual({ kind: "stop", name: EVENT });
    shell.emit(EVENT, DOWN);
    shell.answer(COMMAND, UP);
    await settle();
    expect(applied).toEqual([]);
    expect(settled).toBe(0);
  });
});
