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
