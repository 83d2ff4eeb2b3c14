import { describe, expect, test } from "vitest";
import type { Health } from "../lib/health";
import {
  accountRow,
  atprotoRow,
  footerNote,
  inferenceTarget,
  mastheadMode,
  modelLine,
  remoteSeen,
  settleInference,
  type InferenceWish,
} from "./root";

test.each([
  ["down", "on", "down"],
  ["starting", "on", "connecting"],
  ["up", "starting", "starting"],
  ["up", "on", "running"],
  ["up", "off", "idle"],
  ["up", "unknown", "idle"],
])("health %s and power %s make the masthead %s", (health, power, mode) => expect(mastheadMode(health, power)).toBe(mode));

test.each<[Health, string]>([
  [{ state: "down", reason: "not running" }, "not running"],
  [{ state: "starting" }, "Connecting"],
  [{ state: "up", version: "0.9.1" }, "0.9.1"],
])("the footer note of %j", (health, note) => expect(footerNote(health)).toBe(note));

const k = (n: number) => (n >= 1024 ? `${Math.round(n / 1024)}K` : String(n));
test.each([
  [8192, "GGUF", "8K context · GGUF"],
  [8192, null, "8K context"],
  [null, "GGUF", "GGUF"],
  [0, "MLX", "MLX"],
  [null, null, ""],
])("the model line for %j and %j", (n, format, line) => expect(modelLine(n, format, k)).toBe(line));

describe("a pending inference wish", () => {
  const wish = (wanted: InferenceWish["wanted"], seenStarting = false): InferenceWish => ({ wanted, seenStarting });
  // Each case plays the records that follow a click, in order, and names the wish after each.
  test.each([
    ["on: waits through starting until on", "on", [["up", "off"], ["up", "starting"], ["up", "on"]], ["on", "on", null]],
    ["on: a start that falls back to off ends the wait", "on", [["up", "starting"], ["up", "off"]], ["on", null]],
    ["on: off before any starting keeps waiting", "on", [["up", "off"], ["up", "unknown"]], ["on", "on"]],
    ["off: ends when off is seen", "off", [["up", "on"], ["up", "off"]], ["off", null]],
    ["health going down clears it at once", "on", [["up", "starting"], ["down", "starting"]], ["on", null]],
    ["health starting clears it too", "off", [["starting", "on"]], [null]],
  ] as const)("%s", (_, wanted, steps, expected) => {
    let state = wish(wanted);
    const seen = steps.map(([health, power]) => (state = settleInference(state, health, power)).wanted);
    expect(seen).toEqual(expected);
  });

  test("without a wish nothing changes", () => {
    const none = wish(null);
    expect(settleInference(none, "up", "starting")).toBe(none);
  });

  test.each([
    [null, "on", "off"],
    [null, "off", "on"],
    [null, "starting", "on"],
    [null, "unknown", "on"],
    ["on", "off", "off"],
    ["off", "on", "on"],
  ] as const)("with the wish %s and power %s the switch asks for %s", (wanted, power, target) =>
    expect(inferenceTarget(wanted, power)).toBe(target));
});

test.each([
  [true, "sharing", true],
  [true, "off", false],
  [false, "off", true],
  [false, "unknown", false],
  [true, "unknown", false],
  [null, "sharing", false],
] as const)("wanting to share %s is seen in %s: %s", (wanted, remote, seen) => expect(remoteSeen(wanted, remote)).toBe(seen));

test.each([
  [{ state: "local", nickname: "ada", did: "did:plc:abcdefghijklmnop" }, { name: "ada", title: "ada", sub: "did:plc:abcdefghijklmnop", dimmed: false, open: true }],
  [{ state: "local", nickname: "ada", did: "did:plc:abcdefghijklmnopq" }, { name: "ada", title: "ada", sub: "did:plc:abcdefgh…lmnopq", dimmed: false, open: true }],
  [{ state: "local", nickname: "", did: "did:plc:x" }, { name: "", title: "", sub: "did:plc:x", dimmed: false, open: true }],
  [{ state: "none" }, { name: "?", title: "No account yet", sub: "Run vemlo account create", dimmed: true, open: false }],
  [{ state: "unknown" }, { name: "?", title: "—", sub: null, dimmed: true, open: false }],
])("the account row of %j", (record, row) => expect(accountRow(record)).toEqual(row));

describe("the AT Protocol row", () => {
  const session = { state: "session", handle: "ada.example.com", did: "did:plc:abcdefghijklmnopqrstuv", displayName: "  Ada  ", avatar: "https://cdn/a.jpg" };
  const bare = { ...session, displayName: " " };
  test.each([
    ["pending", { state: "pending", handle: "ada.example.com" }, null, { name: "ada.example.com", title: "@ada.example.com", sub: "Waiting for your browser", picture: null, look: "plain", select: null }],
    ["none, even with a session seen before", { state: "none" }, session, { name: "?", title: "Not connected", sub: null, picture: null, look: "signin", select: "drawer" }],
    ["unknown before any session", { state: "unknown" }, null, { name: "?", title: "Not connected", sub: null, picture: null, look: "dimmed", select: null }],
    ["unknown after a session keeps it", { state: "unknown" }, session, { name: "Ada", title: "Ada", sub: "@ada.example.com", picture: "https://cdn/a.jpg", look: "chevron", select: "push" }],
    ["a session without a display name", bare, bare, { name: "ada.example.com", title: "@ada.example.com", sub: "did:plc:abcdefgh…qrstuv", picture: "https://cdn/a.jpg", look: "chevron", select: "push" }],
  ])("%s", (_, record, sticky, row) => expect(atprotoRow(record, sticky)).toEqual(row));
});
