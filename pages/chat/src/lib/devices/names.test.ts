import { describe, expect, test } from "vitest";
import { deviceName, initial, isDid, shortId } from "./names";

const id24 = "did:key:z6MkABCDEFGHIJKL"; // 24 characters
const id25 = "did:key:z6MkABCDEFGHIJKLM";

describe("shortId", () => {
  test.each([
    ["", ""],
    ["did:key:short", "did:key:short"],
    [id24, id24],
    [id25, "did:key:z6MkAB…HIJKLM"],
    ["did:plc:ewvi7nxzyoun6zhxrhs64oiz", "did:plc:ewvi7n…s64oiz"],
    // Counted in code points: emoji are neither cut nor count twice.
    ["🙂".repeat(24), "🙂".repeat(24)],
    ["🙂".repeat(25), "🙂".repeat(14) + "…" + "🙂".repeat(6)],
  ])("%s → %s", (id, shown) => {
    expect(shortId(id)).toBe(shown);
  });
});

describe("deviceName", () => {
  test.each([
    [{ user_id: id25, username: "Work laptop" }, "Work laptop"],
    [{ user_id: id25, username: null }, "did:key:z6MkAB…JKLM"],
    [{ user_id: id25, username: "" }, "did:key:z6MkAB…JKLM"],
    // A short id stays whole rather than repeating its middle characters.
    [{ user_id: "did:key:abc", username: null }, "did:key:abc"],
    [{ user_id: id24, username: null }, id24],
  ])("%o → %s", (device, shown) => {
    expect(deviceName(device)).toBe(shown);
  });
});

describe("initial", () => {
  test.each([
    ["ada", "A"],
    ["", ""],
    ["😀 smile", "😀"],
    ["ßen", "SS"],
    ["émile", "É"],
  ])("%s → %s", (name, letter) => {
    expect(initial(name)).toBe(letter);
  });
});

describe("isDid", () => {
  test.each([
    ["did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK", true],
    ["did:plc:ewvi7nxzyoun6zhxrhs64oiz", true],
    ["did:web:example.com", true],
    ["", false],
    ["z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK", false],
    ["did:", false],
    ["did:key", false],
    ["did:key:", false],
    ["did::abc", false],
    ["DID:key:abc", false],
    ["did:Key:abc", false],
    ["did:key:abc def", false],
    ["did:key:abc\n", false],
    ["eyJhbGciOiJFZERTQSJ9.eyJpc3MiOiJkaWQ6a2V5In0.c2ln", false],
    ["https://example.com/did:key:abc", false],
  ])("%j → %s", (text, did) => {
    expect(isDid(text)).toBe(did);
  });
});
