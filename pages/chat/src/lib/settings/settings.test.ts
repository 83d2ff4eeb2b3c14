import { describe, expect, test } from "vitest";
import { DEFAULT_SETTINGS, SETTINGS_KEY, SettingsStore } from "./settings.svelte";

class MemoryStorage {
  values = new Map<string, string>();
  failRead = false;
  failWrite = false;
  getItem(key: string): string | null {
    if (this.failRead) throw new DOMException("denied", "SecurityError");
    return this.values.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.failWrite) throw new DOMException("full", "QuotaExceededError");
    this.values.set(key, value);
  }
}

const read = (store: SettingsStore) => ({
  sendOnEnter: store.sendOnEnter,
  followReply: store.followReply,
  openReasoning: store.openReasoning,
  toolDetails: store.toolDetails,
  userMarkdown: store.userMarkdown,
  fullCode: store.fullCode,
  sidebarOpen: store.sidebarOpen,
});

describe("loading", () => {
  const cases: Array<[string, string | null, object]> = [
    ["nothing stored", null, DEFAULT_SETTINGS],
    ["one member stored", '{"sendOnEnter":false}', { ...DEFAULT_SETTINGS, sendOnEnter: false }],
    ["text that is not JSON", "{sendOnEnter:", DEFAULT_SETTINGS],
    ["JSON that is not a record", '"ab"', DEFAULT_SETTINGS],
    ["a list", "[false]", DEFAULT_SETTINGS],
    ["null", "null", DEFAULT_SETTINGS],
    ["a member of the wrong type", '{"fullCode":"yes","sidebarOpen":false}', { ...DEFAULT_SETTINGS, sidebarOpen: false }],
  ];
  test.each(cases)("%s", (_name, stored, want) => {
    const storage = new MemoryStorage();
    if (stored !== null) storage.values.set(SETTINGS_KEY, stored);
    const store = new SettingsStore(storage);
    expect(read(store)).toEqual(want);
    // Written back once at start, so defaults are stored from then on.
    expect(JSON.parse(storage.values.get(SETTINGS_KEY)!)).toEqual(want);
  });

  test("unknown members are carried along and written back", () => {
    const storage = new MemoryStorage();
    storage.values.set(SETTINGS_KEY, '{"theme":"dusk","followReply":false}');
    const store = new SettingsStore(storage);
    store.toolDetails = true;
    expect(JSON.parse(storage.values.get(SETTINGS_KEY)!)).toEqual({
      ...DEFAULT_SETTINGS,
      theme: "dusk",
      followReply: false,
      toolDetails: true,
    });
  });
});

test("every assignment is saved and read back by the next page", () => {
  const storage = new MemoryStorage();
  const store = new SettingsStore(storage);
  const flipped = Object.fromEntries(Object.entries(DEFAULT_SETTINGS).map(([key, on]) => [key, !on]));
  for (const [key, on] of Object.entries(flipped)) {
    (store as unknown as Record<string, boolean>)[key] = on;
    expect(JSON.parse(storage.values.get(SETTINGS_KEY)!)[key]).toBe(on);
  }
  expect(read(new SettingsStore(storage))).toEqual(flipped);
});

test("a storage that refuses: defaults, and a change kept for this page", () => {
  const storage = new MemoryStorage();
  storage.failRead = true;
  storage.failWrite = true;
  const store = new SettingsStore(storage);
  expect(read(store)).toEqual(DEFAULT_SETTINGS);
  store.sidebarOpen = false;
  expect(store.sidebarOpen).toBe(false);
  expect(read(new SettingsStore(null))).toEqual(DEFAULT_SETTINGS);
});

test("reset puts back every default, stores it, and keeps members it does not know", () => {
  const storage = new MemoryStorage();
  storage.values.set(SETTINGS_KEY, '{"theme":"dusk"}');
  const store = new SettingsStore(storage);
  for (const [key, on] of Object.entries(DEFAULT_SETTINGS)) (store as unknown as Record<string, boolean>)[key] = !on;
  store.reset();
  expect(read(store)).toEqual(DEFAULT_SETTINGS);
  expect(JSON.parse(storage.values.get(SETTINGS_KEY)!)).toEqual({ ...DEFAULT_SETTINGS, theme: "dusk" });
});
