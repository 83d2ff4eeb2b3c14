// The records as the daemon may really send them through the native side: each store's reader
// keeps what the page can show and drops the rest, so no view meets a type it cannot draw.
import { describe, expect, test } from "vitest";
import { readAwake, AWAKE_IDLE } from "../awake";
import { readHealth } from "../health";
import { readAccount } from "./account";
import { readAtproto } from "./atproto";
import { readInference } from "./inference";
import { readRemote } from "./remote";
import { readSessions } from "./sessions";

// What no reader takes as a record at all.
const NOT_RECORDS: unknown[] = [null, undefined, 0, 42, "up", true, [], [{ state: "up" }], {}, { state: 7 }, { state: "weird" }];

const READERS: Array<[string, (raw: unknown) => unknown]> = [
  ["health", readHealth],
  ["account", readAccount],
  ["atproto", readAtproto],
  ["sessions", readSessions],
  ["remote", readRemote],
];

describe("a record of the wrong shape is dropped", () => {
  for (const [name, read] of READERS) {
    test.each(NOT_RECORDS.map((raw) => [JSON.stringify(raw) ?? String(raw), raw]))(`${name}: %s`, (_, raw) => {
      expect(read(raw)).toBeNull();
    });
  }
  test.each(NOT_RECORDS.filter((raw) => raw === null || typeof raw !== "object" || Array.isArray(raw)))("awake: %j", (raw) => {
    expect(readAwake(raw)).toBeNull();
  });
  test.each([null, 3, "on", {}, { power: true }, { power: "weird", model: "m" }])("inference: %j", (raw) => {
    expect(readInference(raw)).toBeNull();
  });
});

describe("members of the wrong type read as missing", () => {
  // [reader, what arrived, what the page gets]
  const cases: Array<[string, (raw: unknown) => unknown, unknown, unknown]> = [
    ["health up without a version", readHealth, { state: "up", version: 5 }, { state: "up", version: "" }],
    ["health down with a reason object", readHealth, { state: "down", reason: { a: 1 } }, { state: "down", reason: "" }],
    ["health with extra members", readHealth, { state: "starting", reason: "x" }, { state: "starting" }],
    ["a local account's nickname a number", readAccount, { state: "local", did: "did:key:z", nickname: 12 }, { state: "local", did: "did:key:z", nickname: "" }],
    ["a local account without its id", readAccount, { state: "local", nickname: "ada" }, null],
    ["a local account with an empty id", readAccount, { state: "local", did: "", nickname: "ada" }, null],
    ["a local account with a numeric id", readAccount, { state: "local", did: 5, nickname: "ada" }, null],
    ["a pending sign-in's handle a list", readAtproto, { state: "pending", handle: ["a"] }, { state: "pending", handle: "" }],
    [
      "a session with every member wrong",
      readAtproto,
      { state: "session", handle: 1, did: null, displayName: 2, avatar: {}, pds: false },
      { state: "session", handle: "", did: "", displayName: null, avatar: null, pds: null },
    ],
    [
      "a session as sent",
      readAtproto,
      { state: "session", handle: "a.b", did: "did:plc:x", displayName: "A", avatar: "data:image/png;base64,AA", pds: "https://p" },
      { state: "session", handle: "a.b", did: "did:plc:x", displayName: "A", avatar: "data:image/png;base64,AA", pds: "https://p" },
    ],
    ["sharing without a text ticket", readRemote, { state: "sharing", ticket: 9 }, { state: "sharing", ticket: "" }],
    ["inference with a numeric model", readInference, { power: "on", model: 3, llama: null }, { power: "on", model: null, llama: null }],
    ["inference with an empty model", readInference, { power: "off", model: "", llama: null }, { power: "off", model: null, llama: null }],
    [
      "inference settings of the wrong types",
      readInference,
      { power: "on", model: "m", llama: { contextLength: "8192", gpuLayers: -1, offloadKqv: 1, batchSize: NaN, mtp: true, nCpuMoe: null, flashAttn: "on", loadMode: 7 } },
      {
        power: "on",
        model: "m",
        llama: { contextLength: null, gpuLayers: -1, offloadKqv: null, batchSize: null, mtp: true, nCpuMoe: null, flashAttn: null, loadMode: null },
      },
    ],
    ["inference settings that are a list", readInference, { power: "on", model: "m", llama: [1] }, { power: "on", model: "m", llama: null }],
    [
      "Stay Awake with every member wrong",
      readAwake,
      { active: "yes", paused: 1, since: "now", until: Infinity, frozen: {}, power: "mains", available: null, lid: "open", lidOffered: "no" },
      AWAKE_IDLE,
    ],
    [
      "Stay Awake with its power half right",
      readAwake,
      { ...AWAKE_IDLE, active: true, since: 5, power: { pluggedIn: "true", batteryPercent: 40 }, lid: "held" },
      { ...AWAKE_IDLE, active: true, since: 5, power: { pluggedIn: false, batteryPercent: 40 }, lid: "held" },
    ],
  ];
  test.each(cases)("%s", (_, read, raw, want) => {
    expect(read(raw)).toEqual(want);
  });
});

describe("the chats list", () => {
  const good = (id: string) => ({ id, name: `Chat ${id}`, createdAt: 1_700_000_000_000 });
  // [case, the list as sent, the ids the page shows]
  const cases: Array<[string, unknown, string[]]> = [
    ["as sent", [good("a"), good("b")], ["a", "b"]],
    ["a repeated id: the first stays", [good("a"), { ...good("a"), name: "again" }, good("b"), good("a")], ["a", "b"]],
    ["null and numbers among chats", [null, good("a"), 3, "b", good("b"), [good("c")]], ["a", "b"]],
    ["missing, empty or numeric ids", [{ name: "x", createdAt: 1 }, { ...good(""), id: "" }, { ...good("x"), id: 7 }, good("a")], ["a"]],
    ["a name or a time of the wrong type", [{ ...good("x"), name: null }, { ...good("y"), name: 5 }, { ...good("z"), createdAt: "today" }, good("a")], ["a"]],
    ["a time no date can hold", [{ ...good("x"), createdAt: 1e300 }, { ...good("y"), createdAt: NaN }, good("a")], ["a"]],
    ["empty", [], []],
  ];
  test.each(cases)("%s", (_, sessions, ids) => {
    const record = readSessions({ state: "ready", sessions });
    expect(record?.state).toBe("ready");
    const list = record?.state === "ready" ? record.sessions : [];
    expect(list.map((s) => s.id)).toEqual(ids);
    // What is kept is kept whole.
    for (const session of list) expect(session).toEqual(good(session.id));
  });

  test.each([{ a: { id: "a", name: "A", createdAt: 1 } }, null, "a", undefined])("a ready record whose list is %j is dropped", (sessions) => {
    expect(readSessions({ state: "ready", sessions })).toBeNull();
  });

  test("the first of a repeated id keeps its own name", () => {
    const record = readSessions({ state: "ready", sessions: [good("a"), { ...good("a"), name: "again" }] });
    expect(record).toEqual({ state: "ready", sessions: [good("a")] });
  });
});
