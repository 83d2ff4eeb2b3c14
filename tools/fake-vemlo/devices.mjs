// This device's network: the devices linked to it, the linking codes it made and
// redeemed, and syncing chats with a linked device. Two fakes link for real: a
// linking code carries the inviting fake's port, and the joining fake tells it over
// HTTP ("/__fake/peer/link"); a sync swaps the chats each lacks the same way.
//
// A linking code grants everything to one device, so it is a bearer secret: it is
// random per call, kept here only as a hash until it is redeemed, checked in
// constant time, good once, and never written to the request log (log.mjs redacts
// it). Once redeemed, both linked fakes keep its secret to prove the link to each other.

import { createHash, randomBytes, timingSafeEqual } from 'node:crypto';
import { setTimeout as sleep } from 'node:timers/promises';
import { bodyOf, fail, ok } from './envelope.mjs';

export const DEVICES_DEFAULTS = {
  // The DID an account made at run time gets (a seeded `account` brings its own).
  id: 'did:key:z6MkFakeVemlo',
  // Status of a successful "account/create".
  createStatus: 200,
  network: true,
  // The linked devices at start, as "peers/list-linked-devices" answers them; passed through unchecked.
  linked: [],
  // How long a sync takes.
  syncMs: 300,
  // null, or: the invited device joins by itself this long after its code is made.
  autoJoinMs: null,
};

// "did:", a method of lower-case letters and digits, then the method's own id.
const DID = /^did:[a-z0-9]+:[A-Za-z0-9._:%-]+$/;
export const isDid = (v) => typeof v === 'string' && DID.test(v);

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isDelay = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const PEER_LIMIT_MS = 5000;

export function checkDevices(bag, errors) {
  for (const k of Object.keys(bag)) if (!(k in DEVICES_DEFAULTS)) errors.push(`unknown member "devices.${k}"`);
  if ('id' in bag && !isDid(bag.id)) errors.push('"devices.id" must be a DID ("did:method:…")');
  if ('createStatus' in bag && !(Number.isInteger(bag.createStatus) && bag.createStatus >= 200 && bag.createStatus <= 299)) {
    errors.push('"devices.createStatus" must be an integer from 200 to 299');
  }
  if ('network' in bag && typeof bag.network !== 'boolean') errors.push('"devices.network" must be true or false');
  if ('linked' in bag && !Array.isArray(bag.linked)) errors.push('"devices.linked" must be an array');
  if ('syncMs' in bag && !isDelay(bag.syncMs)) errors.push('"devices.syncMs" must be a number >= 0');
  if ('autoJoinMs' in bag && !(bag.autoJoinMs === null || isDelay(bag.autoJoinMs))) {
    errors.push('"devices.autoJoinMs" must be null or a number >= 0');
  }
}

const hash = (secret) => createHash('sha256').update(secret).digest();
const sameHash = (a, b) => a.length === b.length && timingSafeEqual(a, b);

// A linking code: who made it (`iss`), for whom (`aud`), what it grants, where the
// maker listens (`at`, a port on 127.0.0.1, or null for a code made by hand) and its secret.
export function encodeCode(payload) {
  return Buffer.from(JSON.stringify(payload)).toString('base64url');
}

export function decodeCode(text) {
  // A code copied out of a wrapping box may pick up line breaks.
  const code = typeof text === 'string' ? text.replace(/\s+/g, '') : null;
  if (code === null || !/^[A-Za-z0-9_-]{16,4096}$/.test(code)) return null;
  let p;
  try {
    p = JSON.parse(Buffer.from(code, 'base64url').toString('utf8'));
  } catch {
    return null;
  }
  if (!isObject(p) || !isDid(p.iss) || !isDid(p.aud) || typeof p.key !== 'string' || p.key.length < 32) return null;
  // Only a port: a pasted code never chooses which host this fake calls.
  if (p.at !== null && !(Number.isInteger(p.at) && p.at > 0 && p.at <= 65535)) return null;
  return p;
}

export class DeviceShelf {
  // `settings()` answers the scenario's devices bag as it stands now.
  constructor(settings) {
    this.settings = settings;
    this.timers = new Set();
  }

  seed() {
    this.stop();
    const { network, linked } = this.settings();
    this.network = network;
    this.list = structuredClone(linked);
    // Per linked device (by DID): the port of its fake (null when it is none) and the link's secret.
    this.links = new Map();
    // Codes this device made: hash of the secret -> {aud, audNickname, used}.
    this.issued = new Map();
    // Codes made by hand for a device that is not a fake (`/__fake/linking-code`): their hashes.
    this.handMade = [];
    // Codes redeemed with "authz/add-token", by hash: {payload, issuerNickname}.
    this.held = new Map();
    this.calls = { list: 0, status: 0, start: 0, invite: 0, add: 0, link: 0, sync: 0, rename: 0, revoke: 0 };
    this.syncs = [];
  }

  stop() {
    this.timers.forEach(clearTimeout);
    this.timers.clear();
  }

  setNetwork(on) {
    this.network = on;
  }

  setList(list) {
    this.list = structuredClone(list);
  }

  // Every element for that DID: a list may repeat one.
  matching(did) {
    return this.list.filter((d) => isObject(d) && d.user_id === did);
  }

  // Adds the device, or names it again when it is linked already.
  link(did, username, meta) {
    const found = this.matching(did);
    if (found.length) found.forEach((d) => (d.username = username));
    else this.list.push({ user_id: did, username });
    this.links.set(did, meta);
  }

  invite(own, aud, audNickname, port) {
    const key = randomBytes(32).toString('base64url');
    const code = encodeCode({ iss: own, aud, cap: { type: 'all' }, at: port, key });
    const token = { aud, audNickname, used: false };
    const h = hash(key);
    this.issued.set(h.toString('hex'), token);
    const { autoJoinMs } = this.settings();
    if (autoJoinMs !== null) {
      const t = setTimeout(() => {
        this.timers.delete(t);
        if (!token.used) this.accept(key, aud, null);
      }, autoJoinMs);
      t.unref?.();
      this.timers.add(t);
    }
    return code;
  }

  // The invited device presents the secret: answers null when it joined, else the refusal.
  accept(key, did, port) {
    if (typeof key !== 'string') return [400, 'key is required'];
    const h = hash(key);
    let token = null;
    for (const [k, t] of this.issued) if (sameHash(Buffer.from(k, 'hex'), h)) token = t;
    if (!token) return [404, 'unknown linking code'];
    if (token.aud !== did) return [403, 'this linking code is for another device'];
    if (token.used) return [410, 'this linking code was used already'];
    token.used = true;
    this.link(did, token.audNickname, { port, secret: key });
    return null;
  }

  handMake(own, iss) {
    const key = randomBytes(32).toString('base64url');
    this.handMade.push(hash(key));
    return encodeCode({ iss, aud: own, cap: { type: 'all' }, at: null, key });
  }

  isHandMade(key) {
    const h = hash(key);
    return this.handMade.some((m) => sameHash(m, h));
  }

  // A code made by hand is good once, like any other.
  useHandMade(key) {
    const h = hash(key);
    const at = this.handMade.findIndex((m) => sameHash(m, h));
    if (at >= 0) this.handMade.splice(at, 1);
    return at >= 0;
  }

  // A linked device's fake proves the link with the secret both sides hold.
  peerKeyMatches(did, key) {
    const meta = this.links.get(did);
    return Boolean(meta && typeof key === 'string' && this.matching(did).length && sameHash(hash(meta.secret), hash(key)));
  }

  snapshot() {
    let used = 0;
    for (const t of this.issued.values()) if (t.used) used++;
    return {
      network: this.network,
      linked: structuredClone(this.list),
      codes: { issued: this.issued.size, used, held: this.held.size },
      calls: { ...this.calls },
      syncs: this.syncs.map((s) => ({ ...s })),
    };
  }
}

// ---- routes ----

const ownAccount = (ctx) => (isObject(ctx.scenario.account) ? ctx.scenario.account : null);
const NO_ACCOUNT = 'this device has no account yet';
const NOT_LINKED = 'no linked device with that ID';
const NETWORK_OFF = 'the network is not running';
const UNREACHABLE = "can't reach the other device";

// A name as the daemon keeps it: text, or null for none.
function nameOf(value) {
  if (value === null || value === undefined) return { name: null };
  if (typeof value !== 'string') return { bad: true };
  const name = value.trim();
  return { name: name === '' ? null : name };
}

function listLinked(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.list++;
  return ok(structuredClone(shelf.list));
}

function netStatus(ctx) {
  ctx.state.devices.calls.status++;
  return ok({ is_network_running: ctx.state.devices.network });
}

function startNetwork(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.start++;
  shelf.setNetwork(true);
  return ok({ is_network_running: true });
}

function createToken(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.invite++;
  const body = bodyOf(ctx);
  const own = ownAccount(ctx);
  if (!own) return fail(409, NO_ACCOUNT);
  if (typeof body.aud_did !== 'string' || body.aud_did.trim() === '') return fail(400, 'aud_did is required');
  const aud = body.aud_did.trim();
  // A code that grants everything is only ever made for something that names a device.
  if (!isDid(aud)) return fail(400, 'aud_did is not a DID');
  if (aud === own.id) return fail(400, "that is this device's own ID");
  if (!isObject(body.capability) || typeof body.capability.type !== 'string') return fail(400, 'capability is required');
  if (body.capability.type !== 'all') return fail(400, `unknown capability ${body.capability.type}`);
  const { name, bad } = nameOf(body.aud_nickname);
  if (bad) return fail(400, 'aud_nickname must be text or null');
  return ok({ token: shelf.invite(own.id, aud, name, ctx.port) });
}

function addToken(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.add++;
  const body = bodyOf(ctx);
  const own = ownAccount(ctx);
  if (!own) return fail(409, NO_ACCOUNT);
  if (typeof body.delegated_token !== 'string' || body.delegated_token.trim() === '') return fail(400, 'delegated_token is required');
  const payload = decodeCode(body.delegated_token.trim());
  if (!payload) return fail(400, 'this is not a linking code');
  if (payload.aud !== own.id) return fail(403, 'this linking code is for another device');
  if (payload.iss === own.id) return fail(400, 'this linking code was made on this device');
  if (payload.at === null && !shelf.isHandMade(payload.key)) return fail(400, 'this is not a linking code');
  const { name, bad } = nameOf(body.issuer_nickname);
  if (bad) return fail(400, 'issuer_nickname must be text or null');
  shelf.held.set(hash(payload.key).toString('hex'), { payload, issuerNickname: name });
  return ok({ issuer_did: payload.iss });
}

// Tells the fake that made the code that this device joins.
async function tellInviter(payload, own, port) {
  try {
    const res = await fetch(`http://127.0.0.1:${payload.at}/__fake/peer/link`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ key: payload.key, did: own.id, port }),
      signal: AbortSignal.timeout(PEER_LIMIT_MS),
    });
    if (res.ok) return null;
    // Down, or its network off: to this device it is out of reach.
    if (res.status === 503) return [502, UNREACHABLE];
    const said = await res.json().catch(() => ({}));
    return [res.status, typeof said.error === 'string' ? said.error : 'the other device refused the link'];
  } catch {
    return [502, UNREACHABLE];
  }
}

async function linkDevice(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.link++;
  const body = bodyOf(ctx);
  const own = ownAccount(ctx);
  if (!own) return fail(409, NO_ACCOUNT);
  if (typeof body.token !== 'string' || body.token.trim() === '') return fail(400, 'token is required');
  const payload = decodeCode(body.token.trim());
  const held = payload && shelf.held.get(hash(payload.key).toString('hex'));
  if (!held) return fail(404, 'add the linking code first');
  if (!shelf.network) return fail(409, NETWORK_OFF);
  if (payload.at !== null) {
    const refused = await tellInviter(payload, own, ctx.port);
    if (refused) return fail(...refused);
  } else if (!shelf.useHandMade(payload.key)) {
    return fail(410, 'this linking code was used already');
  }
  shelf.held.delete(hash(payload.key).toString('hex'));
  shelf.link(payload.iss, held.issuerNickname, { port: payload.at, secret: payload.key });
  return ok({ user_id: payload.iss, username: held.issuerNickname });
}

function updatePeer(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.rename++;
  const body = bodyOf(ctx);
  if (typeof body.user_did !== 'string' || body.user_did === '') return fail(400, 'user_did is required');
  if (!('username' in body)) return fail(400, 'username is required');
  const { name, bad } = nameOf(body.username);
  if (bad) return fail(400, 'username must be text or null');
  const found = shelf.matching(body.user_did);
  if (!found.length) return fail(404, NOT_LINKED);
  found.forEach((d) => (d.username = name));
  return ok({ user_id: body.user_did, username: name });
}

function revoke(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.revoke++;
  const body = bodyOf(ctx);
  if (typeof body.peer_did !== 'string' || body.peer_did === '') return fail(400, 'peer_did is required');
  if (!shelf.matching(body.peer_did).length) return fail(404, NOT_LINKED);
  shelf.list = shelf.list.filter((d) => !(isObject(d) && d.user_id === body.peer_did));
  shelf.links.delete(body.peer_did);
  return ok({ peer_did: body.peer_did });
}

// The chats as one device hands them to another: each with its saved entries.
export function exportSessions(state) {
  return state.sessions.filter((s) => isObject(s.entry) && typeof s.entry.id === 'string').map((s) => ({ ...s.entry, chats: s.chats }));
}

// Takes the chats this device lacks; answers how many it took.
export function importSessions(state, incoming) {
  if (!Array.isArray(incoming)) return 0;
  let took = 0;
  for (const one of incoming) {
    if (!isObject(one) || typeof one.id !== 'string' || state.findSession(one.id)) continue;
    const { chats, ...entry } = structuredClone(one);
    const session = { entry, chats: Array.isArray(chats) ? chats : [], untitled: false };
    // Newest first, as the list is kept.
    const at = state.sessions.findIndex((s) => isObject(s.entry) && typeof s.entry.created_at === 'number' && s.entry.created_at < entry.created_at);
    if (at < 0) state.sessions.push(session);
    else state.sessions.splice(at, 0, session);
    took++;
  }
  return took;
}

async function syncWithDevice(ctx) {
  const shelf = ctx.state.devices;
  shelf.calls.sync++;
  const body = bodyOf(ctx);
  if (typeof body.handle !== 'string' || body.handle === '') return fail(400, 'handle is required');
  const did = body.handle;
  if (!shelf.matching(did).length) return fail(404, NOT_LINKED);
  if (!shelf.network) return fail(409, NETWORK_OFF);
  const { syncMs } = ctx.scenario.devices;
  if (syncMs > 0) await sleep(syncMs);
  const meta = shelf.links.get(did);
  let sent = 0;
  let received = 0;
  if (meta?.port) {
    const own = ownAccount(ctx);
    try {
      const res = await fetch(`http://127.0.0.1:${meta.port}/__fake/peer/sync`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ did: own?.id, key: meta.secret, sessions: exportSessions(ctx.state) }),
        signal: AbortSignal.timeout(PEER_LIMIT_MS),
      });
      if (!res.ok) return fail(502, res.status === 503 ? UNREACHABLE : "the other device refused the sync");
      const got = await res.json();
      sent = Number(got.took) || 0;
      received = importSessions(ctx.state, got.sessions);
    } catch {
      return fail(502, UNREACHABLE);
    }
  }
  shelf.syncs.push({ device: did, sent, received });
  return ok({ sent, received });
}

export const DEVICE_ROUTES = [
  { method: 'POST', path: '/v1/kestrun/peers/list-linked-devices', handle: listLinked },
  { method: 'POST', path: '/v1/kestrun/peers/update-peer', handle: updatePeer },
  { method: 'POST', path: '/v1/kestrun/peers/revoke', handle: revoke },
  { method: 'POST', path: '/v1/kestrun/net/status', handle: netStatus },
  { method: 'POST', path: '/v1/kestrun/net/start-network', handle: startNetwork },
  { method: 'POST', path: '/v1/kestrun/net/link-device', handle: linkDevice },
  { method: 'POST', path: '/v1/kestrun/net/sync-with-device', handle: syncWithDevice },
  { method: 'POST', path: '/v1/kestrun/authz/create-token', handle: createToken },
  { method: 'POST', path: '/v1/kestrun/authz/add-token', handle: addToken },
];
