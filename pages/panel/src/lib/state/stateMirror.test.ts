import { fakeShell, settle, type FakeShell } from "@vemlo/shared/fake-shell";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { StateMirror, STORES } from "./stateMirror";

// Event, snapshot command and the native side's first record, in the order of subscription.
const ROWS: Array<[string, string, unknown]> = [
  ["daemon://health", "daemon_health", { state: "starting" }],
  ["inference://state", "inference_state", { power: "unknown", model: null, llama: null }],
  ["account://state", "account_state", { state: "unknown" }],
  ["atproto://state", "atproto_state", { state: "unknown" }],
  ["sessions://state", "sessions_state", { state: "unknown" }],
  ["remote://state", "remote_state", { state: "unknown" }],
  [
    "awake://state",
    "awake_state",
    {
      active: false,
      paused: false,
      since: null,
      until: null,
      frozen: null,
      power: { pluggedIn: false, batteryPercent: null },
      available: false,
      lid: null,
      lidOffered: false,
    },
  ],
];
const EVENTS = ROWS.map(([event]) => event);
const COMMANDS = ROWS.map(([, command]) => command);
// Two distinct records per store, each as the store reads it: what a snapshot says, and what a
// newer event says.
const AWAKE = ROWS[6][2] as Record<string, unknown>;
const RECORDS: Array<[unknown, unknown]> = [
  [{ state: "up", version: "0.9.1" }, { state: "down", reason: "not running" }],
  [{ power: "off", model: "m", llama: null }, { power: "on", model: "m", llama: null }],
  [{ state: "none" }, { state: "local", did: "did:key:z6Mk", nickname: "ada" }],
  [{ state: "none" }, { state: "pending", handle: "ada.example.com" }],
  [{ state: "ready", sessions: [] }, { state: "ready", sessions: [{ id: "s1", name: "Chat", createdAt: 1 }] }],
  [{ state: "off" }, { state: "sharing", ticket: "vemlo1q" }],
  [{ ...AWAKE, available: true }, { ...AWAKE, available: true, active: true, since: 1 }],
];
const OLD = (i: number) => RECORDS[i][0];
const NEW = (i: number) => RECORDS[i][1];

let shell: FakeShell;
let stop: () => void;

beforeEach(() => {
  shell = fakeShell();
  // The stores are page-wide: start each test from the native side's first records.
  STORES.forEach((store, i) => (store.value = ROWS[i][2] as never));
  stop = StateMirror();
});
afterEach(() => {
  stop();
  shell.uninstall();
});

const values = () => STORES.map((store) => store.value);
const confirmAll = async () => {
  for (const event of EVENTS) shell.confirm(event);
  await settle();
};

test("the stores start as the native side's first records", () => {
  expect(values()).toEqual(ROWS.map(([, , initial]) => initial));
});

test("all seven listens start at once, in order, and no snapshot is asked for before its listen holds", async () => {
  expect(shell.calls).toEqual(EVENTS.map((name) => ({ kind: "listen", name })));
  // Confirming one subscription asks for its snapshot alone, whatever the others do.
  shell.confirm("remote://state");
  await settle();
  expect(shell.calls.slice(EVENTS.length)).toEqual([{ kind: "invoke", name: "remote_state", args: undefined }]);
  for (const command of COMMANDS) expect(shell.pending(command)).toBe(command === "remote_state" ? 1 : 0);
});

describe("each store, between its event and its snapshot", () => {
  test("snapshots land as sent when no event came", async () => {
    await confirmAll();
    COMMANDS.forEach((command, i) => shell.answer(command, OLD(i)));
    await settle();
    expect(values()).toEqual(ROWS.map((_, i) => OLD(i)));
  });

  test("an event after the listen held wins: the later snapshot is dropped", async () => {
    await confirmAll();
    EVENTS.forEach((event, i) => shell.deliver(event, NEW(i)));
    COMMANDS.forEach((command, i) => shell.answer(command, OLD(i)));
    await settle();
    expect(values()).toEqual(ROWS.map((_, i) => NEW(i)));
  });

  test("an event before the listen held does not drop the snapshot", async () => {
    EVENTS.forEach((event, i) => shell.deliver(event, NEW(i)));
    expect(values()).toEqual(ROWS.map((_, i) => NEW(i)));
    await confirmAll();
    COMMANDS.forEach((command, i) => shell.answer(command, OLD(i)));
    await settle();
    expect(values()).toEqual(ROWS.map((_, i) => OLD(i)));
  });

  test("a failing snapshot leaves the store as it was, and events still arrive", async () => {
    await confirmAll();
    COMMANDS.forEach((command) => shell.reject(command, "connection refused"));
    await settle();
    expect(values()).toEqual(ROWS.map(([, , initial]) => initial));
    EVENTS.forEach((event, i) => shell.deliver(event, NEW(i)));
    expect(values()).toEqual(ROWS.map((_, i) => NEW(i)));
  });

  test("a refused listen gets one snapshot, stored without the event test", async () => {
    for (const event of EVENTS) shell.refuse(event, "event:listen not allowed");
    await settle();
    COMMANDS.forEach((command, i) => shell.answer(command, OLD(i)));
    await settle();
    expect(values()).toEqual(ROWS.map((_, i) => OLD(i)));
  });
});

describe("stop", () => {
  test("before the listens hold: each ends as soon as it holds, and no snapshot is asked for", async () => {
    stop();
    await confirmAll();
    expect(shell.calls.filter((c) => c.kind === "unlisten").map((c) => c.name)).toEqual(EVENTS);
    expect(shell.calls.some((c) => c.kind === "invoke")).toBe(false);
  });

  test("after: no event and no late snapshot changes a store", async () => {
    await confirmAll();
    stop();
    expect(shell.calls.filter((c) => c.kind === "unlisten")).toHaveLength(EVENTS.length);
    EVENTS.forEach((event, i) => shell.deliver(event, NEW(i)));
    COMMANDS.forEach((command, i) => shell.answer(command, OLD(i)));
    await settle();
    expect(values()).toEqual(ROWS.map(([, , initial]) => initial));
  });
});
