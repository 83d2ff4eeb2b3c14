// The display and input settings, kept in the web view's local storage. Members written by a later
// version are carried along untouched; a storage that refuses (private mode, full) only loses
// persistence, never the setting for this page.

export const SETTINGS_KEY = "vemlo.settings";

export interface Settings {
  sendOnEnter: boolean;
  followReply: boolean;
  openReasoning: boolean;
  toolDetails: boolean;
  userMarkdown: boolean;
  fullCode: boolean;
  sidebarOpen: boolean;
}

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  sendOnEnter: true,
  followReply: true,
  openReasoning: false,
  toolDetails: false,
  userMarkdown: true,
  fullCode: false,
  sidebarOpen: true,
});

type KeyValueStorage = Pick<Storage, "getItem" | "setItem">;

function pageStorage(): KeyValueStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function load(storage: KeyValueStorage | null): Record<string, unknown> {
  try {
    const stored: unknown = JSON.parse(storage?.getItem(SETTINGS_KEY) ?? "{}");
    if (stored === null || typeof stored !== "object" || Array.isArray(stored)) return { ...DEFAULT_SETTINGS };
    const record: Record<string, unknown> = { ...DEFAULT_SETTINGS, ...stored };
    // A known member of the wrong type would read as on; it takes its default.
    for (const [key, value] of Object.entries(DEFAULT_SETTINGS)) {
      if (typeof record[key] !== typeof value) record[key] = value;
    }
    return record;
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
}

export class SettingsStore implements Settings {
  #values = $state<Record<string, unknown>>({});
  readonly #storage: KeyValueStorage | null;

  constructor(storage: KeyValueStorage | null = pageStorage()) {
    this.#storage = storage;
    this.#values = load(storage);
    this.#save();
  }

  get sendOnEnter() { return this.#get("sendOnEnter"); }
  set sendOnEnter(on: boolean) { this.#set("sendOnEnter", on); }
  get followReply() { return this.#get("followReply"); }
  set followReply(on: boolean) { this.#set("followReply", on); }
  get openReasoning() { return this.#get("openReasoning"); }
  set openReasoning(on: boolean) { this.#set("openReasoning", on); }
  get toolDetails() { return this.#get("toolDetails"); }
  set toolDetails(on: boolean) { this.#set("toolDetails", on); }
  get userMarkdown() { return this.#get("userMarkdown"); }
  set userMarkdown(on: boolean) { this.#set("userMarkdown", on); }
  get fullCode() { return this.#get("fullCode"); }
  set fullCode(on: boolean) { this.#set("fullCode", on); }
  get sidebarOpen() { return this.#get("sidebarOpen"); }
  set sidebarOpen(on: boolean) { this.#set("sidebarOpen", on); }

  /** Every setting back to its default, members written by a later version kept. */
  reset(): void {
    for (const [key, on] of Object.entries(DEFAULT_SETTINGS)) this.#values[key] = on;
    this.#save();
  }

  #get(key: keyof Settings): boolean {
    return this.#values[key] as boolean;
  }

  #set(key: keyof Settings, on: boolean): void {
    if (this.#values[key] === on) return;
    this.#values[key] = on;
    this.#save();
  }

  #save(): void {
    try {
      this.#storage?.setItem(SETTINGS_KEY, JSON.stringify(this.#values));
    } catch {
      // Kept for this page only.
    }
  }
}

export const settings = new SettingsStore();
