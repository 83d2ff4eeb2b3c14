import { describe, expect, test } from "vitest";
import type { AccountRecord } from "./account";
import type { AtprotoRecord } from "./atproto";
import { asAtprotoSession, asLocalAccount, StickyValue } from "./sticky.svelte";

// The page's server-side test runtime runs no effects, so the holder is fed by hand, record by
// record, as its effect feeds it in the page.
function follow<R, V>(projection: (record: R) => V | null, records: R[]): Array<V | null> {
  const sticky = new StickyValue(() => records[0], projection);
  const seen = [sticky.value];
  for (const record of records.slice(1)) {
    sticky.see(record);
    seen.push(sticky.value);
  }
  return seen;
}

const SESSION: AtprotoRecord = {
  state: "session",
  handle: "north.example.com",
  did: "did:plc:abc",
  displayName: null,
  avatar: null,
  pds: "https://pds.example.com",
};
const OTHER: AtprotoRecord = { ...SESSION, handle: "south.example.com", did: "did:plc:def" };

describe("an AT Protocol session", () => {
  const cases: Array<[string, AtprotoRecord[], Array<AtprotoRecord | null>]> = [
    [
      "is kept while the record is unknown or pending",
      [SESSION, { state: "unknown" }, { state: "pending", handle: "x.example.com" }],
      [SESSION, SESSION, SESSION],
    ],
    [
      "is null from an unknown start until a session arrives",
      [{ state: "unknown" }, { state: "pending", handle: "x.example.com" }, SESSION, { state: "unknown" }],
      [null, null, SESSION, SESSION],
    ],
    ["is replaced by a newer session", [SESSION, { state: "none" }, OTHER], [SESSION, SESSION, OTHER]],
  ];
  test.each(cases)("%s", (_, records, expected) => {
    expect(follow(asAtprotoSession, records)).toEqual(expected);
  });
});

describe("a local account", () => {
  const local: AccountRecord = { state: "local", did: "did:key:z6Mk", nickname: "north" };
  // An empty nickname is still a local account (the daemon allows it), so it is held like any other.
  const nameless: AccountRecord = { state: "local", did: "did:key:z6Mn", nickname: "" };
  const cases: Array<[string, AccountRecord[], Array<AccountRecord | null>]> = [
    ["is kept through unknown and none", [local, { state: "unknown" }, { state: "none" }], [local, local, local]],
    [
      "with an empty nickname is held, not skipped",
      [{ state: "none" }, nameless, { state: "unknown" }],
      [null, nameless, nameless],
    ],
    ["with an empty nickname replaces the last one", [local, nameless], [local, nameless]],
  ];
  test.each(cases)("%s", (_, records, expected) => {
    expect(follow(asLocalAccount, records)).toEqual(expected);
  });
});
