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

/** Runs the ready-phase loads and starts the interval; returns its stop. */
export function whileReady(app: Pinger, sessions: Loader, every = PING_MS): () => void {
  void sessions.load();
  // The model, engine and device stores load here too, once they exist.
  const timer = setInterval(async () => {
    const wasOffline = app.offline;
    await app.ping();
    if (wasOffline && !app.offline) void sessions.load();
  }, every);
  return () => clearInterval(timer);
}
