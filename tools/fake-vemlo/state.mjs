// The parts of the daemon that change while it runs: the model server, sharing,
// the AT Protocol identity, and call counters. A scenario seeds them; requests move
// them. Replacing the scenario seeds them afresh; a patch only touches what it names.

export class DaemonState {
  constructor(scenario) {
    this.seed(scenario);
  }

  seed(scenario) {
    this.cancelStart();
    this.server = { running: scenario.server.running, startTimer: null, startCalls: 0, stopCalls: 0 };
    this.remote = {
      running: scenario.remote.running,
      ticket: scenario.remote.ticket,
      shareCalls: 0,
      unshareCalls: 0,
    };
    this.atproto = structuredClone(scenario.atproto);
    this.logins = 0;
    this.requests = 0;
    this.overrideHits = new Map();
  }

  // `patch` is the raw PATCH body, `scenario` the merged result.
  follow(patch, scenario) {
    if (patch.server && 'running' in patch.server) {
      this.cancelStart();
      this.server.running = scenario.server.running;
    }
    if (patch.remote && 'running' in patch.remote) this.remote.running = scenario.remote.running;
    if (patch.remote && 'ticket' in patch.remote) this.remote.ticket = scenario.remote.ticket;
    if ('atproto' in patch) this.atproto = structuredClone(scenario.atproto);
    // A patched override list starts again from its first answer.
    for (const key of Object.keys(patch.paths ?? {})) this.overrideHits.delete(key);
  }

  // Counts a hit on an override list and returns the answer it stands at; the
  // last answer repeats.
  pickOverride(key, override) {
    if (!Array.isArray(override)) return override;
    const hits = this.overrideHits.get(key) ?? 0;
    this.overrideHits.set(key, hits + 1);
    return override[Math.min(hits, override.length - 1)];
  }

  startServer(delayMs) {
    if (this.server.running || this.server.startTimer) return;
    if (delayMs <= 0) {
      this.server.running = true;
      return;
    }
    this.server.startTimer = setTimeout(() => {
      this.server.startTimer = null;
      this.server.running = true;
    }, delayMs);
  }

  stopServer() {
    this.cancelStart();
    this.server.running = false;
  }

  cancelStart() {
    if (this.server?.startTimer) clearTimeout(this.server.startTimer);
    if (this.server) this.server.startTimer = null;
  }

  serverState() {
    if (this.server.running) return 'on';
    return this.server.startTimer ? 'starting' : 'off';
  }

  snapshot() {
    return {
      server: {
        state: this.serverState(),
        startCalls: this.server.startCalls,
        stopCalls: this.server.stopCalls,
      },
      remote: { ...this.remote },
      atproto: this.atproto,
      logins: this.logins,
      requests: this.requests,
    };
  }
}
