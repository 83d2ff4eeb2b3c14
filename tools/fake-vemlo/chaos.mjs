// Chaos for the fake daemon: while the scenario's `chaos` member is set, each daemon request
// draws one fate from a generator seeded by `chaos.seed`, so a run's sequence of fates can be
// replayed. The fates are what a sick daemon does to the app: slow answers, dropped connections,
// 5xx, bodies cut short or made of noise, stalls past the app's time limits, bodies far over its
// caps, and going down for a while and coming back ("flap"). Control paths are never touched, so
// a test switches chaos off with `PATCH /__fake/scenario {"chaos": null}`; a stall or an outage
// under way ends within 100 ms of that.

import { setTimeout as sleep } from 'node:timers/promises';

// The app's caps: "/" is read into at most 4 KiB, every other daemon read into 16 MiB.
export const VERSION_CAP = 4096;
export const BODY_CAP = 16 << 20;
// Past the app's longest limit for a tick's read (5 s).
const STALL_MS = 7000;
const FLAP_MS = [1000, 8000];
const DELAY_MS = 2500;
const STEP_MS = 100;

export const FATES = {
  pass: 30,
  delay: 20,
  drop: 10,
  error: 10,
  truncate: 10,
  garbage: 10,
  stall: 4,
  huge: 4,
  flap: 2,
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Problems with a `chaos` member, for the scenario check.
export function checkChaos(c) {
  const errors = [];
  if (c === null) return errors;
  if (!isObject(c)) return ['"chaos" must be null or an object'];
  for (const k of Object.keys(c)) if (!['seed', 'weights'].includes(k)) errors.push(`unknown member "chaos.${k}"`);
  if (!(Number.isInteger(c.seed) && c.seed >= 0 && c.seed < 2 ** 32)) errors.push('"chaos.seed" must be an integer from 0 to 2^32-1');
  if ('weights' in c) {
    if (!isObject(c.weights)) errors.push('"chaos.weights" must be an object');
    else {
      for (const [k, w] of Object.entries(c.weights)) {
        if (!(k in FATES)) errors.push(`"chaos.weights.${k}" is not a fate`);
        else if (!(typeof w === 'number' && Number.isFinite(w) && w >= 0)) errors.push(`"chaos.weights.${k}" must be a number >= 0`);
      }
    }
  }
  return errors;
}

// mulberry32: small, fast and the same on every machine.
export function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}

export class Chaos {
  constructor(config) {
    this.key = JSON.stringify(config);
    this.random = generator(config.seed);
    this.weights = Object.entries({ ...FATES, ...(config.weights ?? {}) });
    this.total = this.weights.reduce((sum, [, w]) => sum + w, 0);
    this.downUntil = 0;
  }

  between(low, high) {
    return low + Math.floor(this.random() * (high - low + 1));
  }

  // The next request's fate with what it needs, in draw order.
  draw(pathname) {
    let pick = this.random() * this.total;
    const [fate] = this.weights.find(([, w]) => (pick -= w) < 0) ?? this.weights.at(-1);
    switch (fate) {
      case 'delay':
        return { fate, ms: this.between(0, DELAY_MS) };
      case 'error':
        return { fate, status: [500, 502, 503, 504][this.between(0, 3)] };
      case 'truncate':
        return { fate, cut: this.between(0, 64) };
      case 'garbage':
        return { fate, bytes: Buffer.from(Array.from({ length: this.between(1, 2048) }, () => this.between(0, 255))) };
      case 'huge':
        return { fate, size: pathname === '/' ? 16 * VERSION_CAP : 2 * BODY_CAP, declared: this.random() < 0.5 };
      case 'flap':
        return { fate, ms: this.between(...FLAP_MS) };
      default:
        return { fate };
    }
  }
}

// The fake's chaos for its current scenario: kept while the member stays the same, so the
// sequence runs on across patches of other members; a new member starts a new sequence.
function current(fake) {
  const config = fake.scenario.chaos;
  if (!config) return null;
  const key = JSON.stringify(config);
  if (fake.chaos?.key !== key) fake.chaos = new Chaos(config);
  return fake.chaos;
}

const on = (fake, chaos) => current(fake) === chaos;

// Waits `ms`, or less once chaos is switched off or the client has gone.
async function hold(fake, chaos, res, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end && on(fake, chaos) && !res.destroyed && !res.socket?.destroyed) {
    await sleep(Math.min(STEP_MS, end - Date.now()));
  }
}

async function writeHuge(res, size) {
  const chunk = Buffer.alloc(64 * 1024, 'x');
  for (let sent = 0; sent < size && !res.destroyed && !res.socket?.destroyed; sent += chunk.length) {
    if (!res.write(chunk)) await new Promise((resolve) => {
      res.once('drain', resolve);
      res.once('close', resolve);
    });
  }
  res.end();
}

// Plays the request's fate. True when chaos answered (or dropped) it; false when the normal
// answer is to follow. `finish(status)` logs the outcome; `entry` gets the fate.
export async function applyChaos(fake, req, res, pathname, entry, finish) {
  const chaos = current(fake);
  if (!chaos) return false;
  const drop = () => {
    finish(null);
    req.socket.destroy();
    return true;
  };
  if (Date.now() < chaos.downUntil) {
    if (entry) entry.chaos = 'down';
    return drop();
  }
  const f = chaos.draw(pathname);
  if (entry) entry.chaos = f.fate;
  switch (f.fate) {
    case 'delay':
      await hold(fake, chaos, res, f.ms);
      return false;
    case 'drop':
      return drop();
    case 'flap':
      chaos.downUntil = Date.now() + f.ms;
      return drop();
    case 'stall':
      await hold(fake, chaos, res, STALL_MS);
      return drop();
    case 'error':
      finish(f.status);
      res.writeHead(f.status, { 'content-type': 'text/plain' });
      res.end('chaos');
      return true;
    case 'truncate': {
      // Announces more than it sends, then breaks off.
      const part = '{"data":{"running":true,"name":"'.slice(0, f.cut);
      finish(200);
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': String(part.length + 100) });
      res.write(part);
      setTimeout(() => req.socket.destroy(), 20);
      return true;
    }
    case 'garbage':
      finish(200);
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': String(f.bytes.length) });
      res.end(f.bytes);
      return true;
    case 'huge':
      finish(200);
      res.writeHead(200, { 'content-type': 'application/json', ...(f.declared ? { 'content-length': String(f.size) } : {}) });
      await writeHuge(res, f.size);
      return true;
    default:
      return false;
  }
}
