// Records the native side publishes to the panel, as small fixtures for the panel's tests.
const NOW = Date.now();
const MINUTE = 60_000;

export const HEALTH_UP = { state: "up", version: "0.9.1" };
export const HEALTH_DOWN = { state: "down", reason: "couldn't reach the daemon" };

export const LLAMA = {
  contextLength: 8192,
  gpuLayers: -1,
  offloadKqv: true,
  batchSize: 512,
  mtp: null,
  nCpuMoe: null,
  flashAttn: true,
  loadMode: "mmap",
};
export const MODEL = "org/Qwen3-4B-GGUF:Q4_K_M";
export const inference = (power, model = MODEL) => ({ power, model, llama: model ? LLAMA : null });

export const DID = "did:plc:7iza6de2dwap2sbkpav7c6c6";
export const ACCOUNT = { state: "local", did: DID, nickname: "ada" };

export const SESSION = {
  state: "session",
  handle: "ada.bsky.social",
  did: "did:plc:ewvi7nxzyoun6zhxrhs64oiz",
  displayName: " Ada Lovelace ",
  avatar: null,
  pds: "https://morel.us-east.host.bsky.network",
};

/** `n` chats, newest first, each a few minutes older than the one before. */
export const chats = (n, name = (i) => `Chat ${i + 1}`) => ({
  state: "ready",
  sessions: Array.from({ length: n }, (_, i) => ({ id: `s${i + 1}`, name: name(i), createdAt: NOW - (i * 7 + 2) * MINUTE })),
});

export const TICKET = "vemlo1qqs8ha7ucz4zmz7tvh5eq0exu3f9s6t7f4g5rj2xxkmn0p8dhm";
export const SHARING = { state: "sharing", ticket: TICKET };

// Stay Awake's record as the native side starts it, but available.
export const AWAKE = {
  active: false,
  paused: false,
  since: null,
  until: null,
  frozen: null,
  power: { pluggedIn: true, batteryPercent: null },
  available: true,
  lid: null,
  lidOffered: false,
};

/** A whole idle panel: daemon up, inference off, an account, a session, five chats. */
export const IDLE = {
  daemon_health: HEALTH_UP,
  inference_state: inference("off"),
  account_state: ACCOUNT,
  atproto_state: SESSION,
  sessions_state: chats(5),
  remote_state: { state: "off" },
  awake_state: AWAKE,
};

/** The records as the native side starts them, with the daemon's health and Stay Awake given. */
export const quiet = (health, awake = AWAKE) => ({
  daemon_health: health,
  inference_state: inference("unknown", null),
  account_state: { state: "unknown" },
  atproto_state: { state: "unknown" },
  sessions_state: { state: "unknown" },
  remote_state: { state: "unknown" },
  awake_state: awake,
});

/**
 * A chats list as a careless daemon might send it: the good chats Good 1 to Good 4 (s1 to s4, in
 * that order) among a repeated id, null, a number, a text, a list, a chat without an id, and chats
 * with a name or a time of the wrong type.
 */
export const HOSTILE_CHATS = {
  state: "ready",
  sessions: [
    null,
    { id: "s1", name: "Good 1", createdAt: NOW - 2 * MINUTE },
    { id: "s1", name: "Repeated s1", createdAt: NOW - 3 * MINUTE },
    42,
    "s9",
    [{ id: "s8", name: "In a list", createdAt: NOW }],
    { name: "No id", createdAt: NOW },
    { id: "", name: "Empty id", createdAt: NOW },
    { id: 7, name: "Numeric id", createdAt: NOW },
    { id: "s2", name: "Good 2", createdAt: NOW - 9 * MINUTE },
    { id: "s5", name: null, createdAt: NOW },
    { id: "s6", name: { text: "Object name" }, createdAt: NOW },
    { id: "s7", name: "Text time", createdAt: "yesterday" },
    { id: "s3", name: "Good 3", createdAt: NOW - 20 * MINUTE },
    { id: "s10", name: "Huge time", createdAt: 1e300 },
    { id: "s2", name: "Repeated s2", createdAt: NOW },
    { id: "s4", name: "Good 4", createdAt: NOW - 30 * MINUTE },
  ],
};
export const HOSTILE_CHAT_NAMES = ["Good 1", "Good 2", "Good 3", "Good 4"];

/**
 * Records of the wrong shape or with members of the wrong type, by the event that carries them:
 * [event, record, the text it must not leave on the page (or null)].
 */
export const HOSTILE_RECORDS = [
  ["daemon://health", null, null],
  ["daemon://health", 42, null],
  ["daemon://health", { version: "9.9.9" }, "9.9.9"],
  ["daemon://health", { state: "up", version: { major: 1 } }, "[object Object]"],
  ["inference://state", "on", null],
  ["inference://state", { power: "on", model: 12, llama: { contextLength: "big", loadMode: ["mmap"] } }, "big"],
  ["account://state", { state: "local", did: 7, nickname: "ghost" }, "ghost"],
  ["account://state", { state: "local", did: DID, nickname: { name: "ada" } }, "[object Object]"],
  ["atproto://state", { state: "session", handle: 5, did: ["x"], displayName: { a: 1 }, avatar: 3, pds: true }, "[object Object]"],
  ["atproto://state", { state: "pending", handle: null }, "@null"],
  ["sessions://state", { state: "ready", sessions: { s1: { id: "s1", name: "Map chat", createdAt: NOW } } }, "Map chat"],
  ["sessions://state", { sessions: [{ id: "s1", name: "No state", createdAt: NOW }] }, "No state"],
  ["remote://state", { state: "sharing", ticket: { t: 1 } }, "[object Object]"],
  ["awake://state", { active: "yes", since: "now", power: null, lid: 4, available: "true" }, "NaN"],
  ["awake://state", null, null],
];
