import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { flushSync } from "svelte";
import { DaemonClient } from "$lib/app/daemon/client";
import { fakeFetch, json, ok, type Answer } from "$lib/testing/fake-fetch";
import { DAY_MS, SessionList, dayGroup, type ChatEntry } from "./sessions.svelte";

function list(answer: () => Answer) {
  const fake = fakeFetch((path) => (path === "session/list" ? answer() : undefined));
  return { sessions: new SessionList(new DaemonClient({ fetch: fake.fetch, host: () => undefined })), calls: fake.calls };
}

/** Whether rune modules run on Svelte's client runtime here; only there does anything react. */
function clientRuntime(): boolean {
  let ran = false;
  $effect.root(() => {
    ran = true;
  })();
  return ran;
}

const entry = (id: string, name: string, created_at: number): ChatEntry => ({ id, name, created_at });

describe("load", () => {
  test("a good load takes the daemon's list and clears the reason; a failed one keeps the list", async () => {
    const chats = [entry("b", "Second", 2), entry("a", "First", 1)];
    let answer: () => Answer = () => ok(chats);
    const { sessions, calls } = list(() => answer());
    await sessions.load();
    expect(sessions.list).toEqual(chats);
    expect(sessions.reason).toBe("");
    expect(calls[0]).toMatchObject({ method: "GET", url: "/v1/kestrun/session/list" });

    answer = () => json({ reason: "database locked" }, 500);
    await sessions.load();
    expect(sessions).toMatchObject({ list: chats, reason: "database locked" });
    answer = () => new TypeError("fetch failed");
    await sessions.load();
    expect(sessions).toMatchObject({ list: chats, reason: "Can't reach Vemlo" });

    answer = () => ok([]);
    await sessions.load();
    expect(sessions).toMatchObject({ list: [], reason: "" });
  });
});

describe("a list the daemon got wrong", () => {
  const good = entry("a", "First", 1);
  const later = entry("b", "Second", 2);
  // Each row: what the daemon sent as the list, and the [id, name] pairs the sidebar gets.
  const rows: Array<[string, unknown, Array<[string, string]>]> = [
    ["null entries", [null, good, null, later], [["a", "First"], ["b", "Second"]]],
    ["entries that are not records", ["a", 7, true, [good], good], [["a", "First"]]],
    ["an entry without an id", [{ name: "Lost", created_at: 1 }, good], [["a", "First"]]],
    ["ids that are not text", [{ id: 7, name: "n" }, { id: null }, { id: { a: 1 } }, { id: ["a"] }, good], [["a", "First"]]],
    ["an empty id", [{ id: "", name: "Empty", created_at: 1 }, later], [["b", "Second"]]],
    ["a repeated id: the first wins", [good, { ...good, name: "Again" }, later, good], [["a", "First"], ["b", "Second"]]],
    ["a name that is not text", [{ id: "a", name: { bad: true }, created_at: 1 }, { id: "b", created_at: 2 }], [["a", "Chat"], ["b", "Chat"]]],
    ["nothing good at all", [null, null, 1], []],
  ];
  test.each(rows)("%s: the good entries stay, in order, each id once", async (_name, sent, kept) => {
    const { sessions } = list(() => ok(sent));
    await sessions.load();
    expect(sessions.reason).toBe("");
    expect(sessions.list.map((chat) => [chat.id, chat.name])).toEqual(kept);
    // Grouping and searching read every member the view reads, so they must not throw either.
    expect(() => sessions.grouped("a")).not.toThrow();
    const ids = sessions.grouped().flatMap(([, chats]) => chats.map((chat) => chat.id));
    expect(new Set(ids).size).toBe(ids.length);
  });

  test.each([null, {}, "chats", 5, { list: [good] }])("an answer that is not a list (%j) is an empty list", async (sent) => {
    const { sessions } = list(() => ok(sent));
    sessions.list = [good];
    await sessions.load();
    expect(sessions).toMatchObject({ list: [], reason: "" });
  });

  test("a creation time that is not a number files the chat under Older; other members are carried along", async () => {
    const { sessions } = list(() => ok([{ id: "a", name: "A", created_at: "yesterday", pinned: true }]));
    await sessions.load();
    expect(sessions.list).toEqual([{ id: "a", name: "A", created_at: 0, pinned: true }]);
    expect(sessions.grouped()).toEqual([["Older", sessions.list]]);
  });
});

describe("day groups", () => {
  // A fixed local afternoon; every boundary counts back from that day's local midnight.
  const now = new Date(2026, 4, 20, 15, 30);
  const midnight = new Date(2026, 4, 20).getTime();

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(now);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  test.each<[string, number, string]>([
    ["now", now.getTime(), "Today"],
    ["exactly midnight today", midnight, "Today"],
    ["one ms before midnight", midnight - 1, "Yesterday"],
    ["23:59 yesterday", new Date(2026, 4, 19, 23, 59).getTime(), "Yesterday"],
    ["exactly one day before midnight", midnight - DAY_MS, "Yesterday"],
    ["one ms earlier", midnight - DAY_MS - 1, "Previous 7 days"],
    ["7 days before midnight", midnight - 7 * DAY_MS, "Previous 7 days"],
    ["one ms earlier", midnight - 7 * DAY_MS - 1, "Older"],
    ["tomorrow (a clock ahead of ours)", midnight + DAY_MS, "Today"],
  ])("%s: %s", (_name, time, label) => {
    expect(dayGroup(time, midnight)).toBe(label);
    const { sessions } = list(() => ok([]));
    sessions.list = [entry("x", "x", time)];
    expect(sessions.grouped()).toEqual([[label, [sessions.list[0]]]]);
  });

  test("groups and chats keep the daemon's order, nothing is sorted", () => {
    const { sessions } = list(() => ok([]));
    sessions.list = [
      entry("1", "old", midnight - 30 * DAY_MS),
      entry("2", "today", midnight + 1),
      entry("3", "older still", midnight - 40 * DAY_MS),
      entry("4", "yesterday", midnight - 5),
      entry("5", "this morning", midnight + 10),
    ];
    const ids = sessions.grouped().map(([label, chats]) => [label, chats.map((chat) => chat.id)]);
    expect(ids).toEqual([["Older", ["1", "3"]], ["Today", ["2", "5"]], ["Yesterday", ["4"]]]);
  });

  test.each<[string, string[]]>([
    ["", ["1", "2", "3"]],
    ["   ", ["1", "2", "3"]],
    ["  RAIN ", ["1", "3"]],
    ["rain plans", ["1"]],
    ["snow", []],
  ])("search %j keeps the chats whose name holds it in any case", (query, ids) => {
    const { sessions } = list(() => ok([]));
    sessions.list = [entry("1", "Rain plans", midnight), entry("2", "Lunch", midnight), entry("3", "Drainage", midnight)];
    expect(sessions.grouped(query).flatMap(([, chats]) => chats.map((chat) => chat.id))).toEqual(ids);
  });
});

test("the busy set is reactive: a view reading it is redrawn when a chat starts or stops streaming", () => {
  expect(clientRuntime(), "the tests run on Svelte's client runtime").toBe(true);
  const { sessions } = list(() => ok([]));
  const seen: boolean[] = [];
  const stop = $effect.root(() => {
    $effect(() => {
      seen.push(sessions.busy.has("a"));
    });
  });
  flushSync();
  sessions.busy.add("a");
  flushSync();
  sessions.busy.delete("a");
  flushSync();
  stop();
  expect(seen).toEqual([false, true, false]);
});
