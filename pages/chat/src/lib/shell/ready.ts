// What the shell keeps doing while the page is ready: a ping every 4 s, and a fresh chats list
// once the daemon answers again after it had gone away.
export const PING_MS = 4_000;

export interface Pinger {
  readonly offline: boolean;
  ping(): Promise<boolean>;
}

export interface Loader {
  load(): Promise<void>;
}

export interface Watcher extends Loader {
  watch(): Promise<void>;
}

/** The stores loaded on each entry into "ready" besides the chats list. */
export interface ReadyStores {
  devices?: Loader;
  models?: Watcher;
  engines?: Loader;
}

/** Runs the ready-phase loads and starts the interval; returns its stop. */
export function whileReady(app: Pinger, sessions: Loader, stores: ReadyStores = {}, every = PING_MS): () => void {
  void sessions.load();
  void stores.devices?.load();
  void stores.models?.load();
  // The model event stream starts once per page; later calls return at once.
  void stores.models?.watch();
  void stores.engines?.load();
  const timer = setInterval(async () => {
    const wasOffline = app.offline;
    await app.ping();
    if (wasOffline && !app.offline) void sessions.load();
  }, every);
  return () => clearInterval(timer);
}
