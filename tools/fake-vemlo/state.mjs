// The parts of the daemon that change while it runs: the model server, sharing,
// the AT Protocol identity, the chats and the agent's binding, the models and
// engines with their downloads, and call counters. A scenario seeds them; requests
// move them. Replacing the scenario seeds them afresh; a patch only touches what it names.

import { DeviceShelf } from './devices.mjs';
import { EngineShelf, resolveEngine } from './engines.mjs';
import { ModelShelf } from './models.mjs';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const TITLE_CHARS = 60;

// A new chat's title: its first message with blanks run together, at most 60 characters.
export function titleOf(text) {
  return Array.from(text.replace(/\s+/g, ' ').trim()).slice(0, TITLE_CHARS).join('');
}

export class DaemonState {
  constructor(scenario) {
    // Streams and their timers outlive a scenario change, so these never start afresh.
    this.live = { streams: 0, timers: 0 };
    // The open model event streams and engine download streams, each a function that writes one state.
    this.feeds = { models: new Set(), engine: new Set() };
    const tell = (feed) => (state) => feed.forEach((write) => write(state));
    this.models = new ModelShelf(() => this.scenario.models, tell(this.feeds.models));
    this.engine = new EngineShelf(() => resolveEngine(this.scenario.engine), tell(this.feeds.engine));
    this.devices = new DeviceShelf(() => this.scenario.devices);
    this.seed(scenario);
  }

  seed(scenario) {
    this.scenario = scenario;
    this.cancelStart();
    // A server that is running from the start has its model loaded already.
    this.server = { running: scenario.server.running, loadingSince: -Infinity, startTimer: null, startCalls: 0, stopCalls: 0 };
    this.models.seed();
    this.engine.seed();
    this.devices.seed();
    this.remote = {
      running: scenario.remote.running,
      ticket: scenario.remote.ticket,
      shareCalls: 0,
      unshareCalls: 0,
    };
    this.shares = { calls: 0, links: [] };
    this.atproto = structuredClone(scenario.atproto);
    this.logins = 0;
    this.logouts = 0;
    this.requests = 0;
    this.overrideHits = new Map();
    this.seedSessions(scenario.sessions);
    this.agent = { sessionId: null, prompts: 0, lastPrompt: null };
  }

  // Each chat as { entry (its list element), chats (saved entries), untitled }. List
  // elements are kept as given, malformed ones included; only "chats" is taken out.
  seedSessions(list) {
    this.sessions = list.map((element) => {
      if (!isObject(element)) return { entry: structuredClone(element), chats: [], untitled: false };
      const { chats = [], ...entry } = structuredClone(element);
      return { entry, chats, untitled: false };
    });
    this.sessionSeq = 0;
    this.chatSeq = 0;
  }

  findSession(id) {
    return this.sessions.find((s) => isObject(s.entry) && s.entry.id === id) ?? null;
  }

  // Newest first, as the daemon lists them.
  newSession() {
    let id;
    do id = `sess-new-${String(++this.sessionSeq).padStart(4, '0')}`;
    while (this.findSession(id));
    const session = { entry: { id, name: 'New chat', created_at: Date.now() }, chats: [], untitled: true };
    this.sessions.unshift(session);
    return session;
  }

  saveChat(session, { text, role, parentChatId }) {
    const taken = (id) => this.sessions.some((s) => s.chats.some((c) => isObject(c) && c.id === id));
    let id;
    do id = `chat-${String(++this.chatSeq).padStart(4, '0')}`;
    while (taken(id));
    session.chats.push({ id, role, content: text, parent_chat_id: parentChatId });
    if (session.untitled && role === 'user') {
      const title = titleOf(text);
      if (title) {
        session.entry.name = title;
        session.untitled = false;
      }
    }
    return id;
  }

  // The link of a shared chat: made the first time, the same one after that. A
  // private link carries its key in the fragment, as an encrypted chat's would.
  shareLink(session, isPrivate) {
    const found = this.shares.links.find((l) => l.session === session && l.isPrivate === isPrivate && l.made);
    if (found) return found.url;
    const n = String(this.shares.links.length + 1).padStart(4, '0');
    const path = `${isPrivate ? 'private' : 'public'}/${encodeURIComponent(session)}`;
    const url = `https://share.example.com/${path}${isPrivate ? `#key=fake-key-${n}` : ''}`;
    this.shares.links.push({ session, isPrivate, url, made: true });
    return url;
  }

  // `patch` is the raw PATCH body, `scenario` the merged result.
  follow(patch, scenario) {
    this.scenario = scenario;
    if (patch.models && 'list' in patch.models) this.models.seed();
    else if (patch.models && 'freeDisk' in patch.models) this.models.setFree(scenario.models.freeDisk);
    if (patch.engine && ['gpu', 'gpus', 'engine', 'pick', 'auto', 'installed', 'engines'].some((k) => k in patch.engine)) {
      this.engine.seed();
    }
    if (patch.server && 'running' in patch.server) {
      this.cancelStart();
      this.server.running = scenario.server.running;
    }
    if (patch.remote && 'running' in patch.remote) this.remote.running = scenario.remote.running;
    if (patch.remote && 'ticket' in patch.remote) this.remote.ticket = scenario.remote.ticket;
    if ('atproto' in patch) this.atproto = structuredClone(scenario.atproto);
    if (patch.devices && 'linked' in patch.devices) this.devices.setList(scenario.devices.linked);
    if (patch.devices && 'network' in patch.devices) this.devices.setNetwork(scenario.devices.network);
    if ('sessions' in patch) this.seedSessions(scenario.sessions);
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
      this.serverUp();
      return;
    }
    this.server.startTimer = setTimeout(() => {
      this.server.startTimer = null;
      this.serverUp();
    }, delayMs);
  }

  serverUp() {
    this.server.running = true;
    this.loadModel();
  }

  // The model server loads the model in use each time it starts or the choice changes.
  loadModel() {
    this.server.loadingSince = performance.now();
  }

  // The `model` member of the ping while the server runs, or null without a model in use.
  loadedModel() {
    const current = this.models.current();
    if (!current) return null;
    const loading = performance.now() - this.server.loadingSince < this.scenario.models.loadMs;
    return { model: current.model, label: current.label, state: loading ? 'loading' : 'loaded' };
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
      shares: { calls: this.shares.calls, links: this.shares.links.map(({ session, isPrivate, url }) => ({ session, isPrivate, url })) },
      atproto: this.atproto,
      logins: this.logins,
      logouts: this.logouts,
      requests: this.requests,
      agent: { ...this.agent, streams: this.live.streams, timers: this.live.timers },
      models: { ...this.models.snapshot(), streams: this.feeds.models.size },
      engine: { ...this.engine.snapshot(), streams: this.feeds.engine.size },
      devices: this.devices.snapshot(),
      sessions: this.sessions.map((s) => (isObject(s.entry) ? { ...s.entry, chats: s.chats } : s.entry)),
    };
  }
}
