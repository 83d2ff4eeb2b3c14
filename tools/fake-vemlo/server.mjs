// The HTTP side of the fake: CORS for the app's page, bounded bodies, the request
// log, "down", per-path overrides, then the daemon's routes or the control paths.

import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { applyChaos } from './chaos.mjs';
import { control } from './control.mjs';
import { now, redactBody } from './log.mjs';
import { findRoute, notFound, wrongMethod } from './routes.mjs';
import { DaemonState } from './state.mjs';

export const BODY_LIMIT = 1024 * 1024;
const CONTROL_PREFIX = '/__fake/';
// The app reuses its connections from one 5 s tick to the next; Node's own 5 s idle
// limit would close them just as the next tick begins.
const KEEP_ALIVE_MS = 120_000;

// Resolves { text } or { tooLarge }, or { gone } when the client went away.
function readBody(req) {
  const declared = Number(req.headers['content-length']);
  if (declared > BODY_LIMIT) return Promise.resolve({ tooLarge: true, declared: true });
  return new Promise((resolve) => {
    const chunks = [];
    let total = 0;
    req.on('data', (chunk) => {
      total += chunk.length;
      // Past the limit the rest is read and dropped, so the answer is not lost to a
      // reset while the client is still sending.
      if (total <= BODY_LIMIT) chunks.push(chunk);
    });
    req.on('end', () => resolve(total > BODY_LIMIT ? { tooLarge: true } : { text: Buffer.concat(chunks).toString('utf8') }));
    req.on('error', () => resolve({ gone: true }));
    req.on('aborted', () => resolve({ gone: true }));
  });
}

function encode(reply) {
  if ('json' in reply) return { body: Buffer.from(JSON.stringify(reply.json)), type: 'application/json' };
  if ('text' in reply) return { body: Buffer.from(reply.text), type: reply.type };
  if ('bytes' in reply) return { body: reply.bytes, type: 'application/octet-stream' };
  return { body: Buffer.alloc(0), type: null };
}

// An override's own answer, or null when it only delays or adds headers.
function overrideReply(o) {
  if (!('status' in o || 'body' in o || 'bodyBase64' in o)) return null;
  const status = o.status ?? 200;
  if ('bodyBase64' in o) return { status, bytes: Buffer.from(o.bodyBase64, 'base64') };
  if (typeof o.body === 'string') return { status, text: o.body, type: 'text/plain; charset=utf-8' };
  if ('body' in o) return { status, json: o.body };
  return { status };
}

export function createFake({ scenario, origin, log, onShutdown = () => {} }) {
  const fake = { scenario, state: new DaemonState(scenario), log, origin };

  const cors = (req) => (req.headers.origin === origin ? { 'access-control-allow-origin': origin, vary: 'Origin' } : { vary: 'Origin' });

  const gone = (res) => res.destroyed || res.socket === null || res.socket.destroyed;

  function send(req, res, reply, extra = {}) {
    const { body, type } = encode(reply);
    const headers = { ...cors(req) };
    if (type) headers['content-type'] = type;
    Object.assign(headers, reply.headers, extra);
    if (reply.status !== 204 && reply.status !== 304) headers['content-length'] ??= String(body.length);
    res.writeHead(reply.status, headers);
    res.end(reply.status === 204 || reply.status === 304 ? undefined : body);
  }

  function preflight(req, res) {
    const headers = {};
    if (req.headers.origin === origin) {
      Object.assign(headers, {
        'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE',
        'access-control-allow-headers': 'content-type',
        'access-control-max-age': '600',
      });
    }
    send(req, res, { status: 204, headers });
  }

  async function daemon(req, res, method, pathname, body, entry) {
    const finish = (status) => log.finish(entry, status);
    const drop = () => {
      finish(null);
      req.socket.destroy();
    };
    if (!fake.scenario.up) return drop();
    if (fake.scenario.chaos) {
      if (await applyChaos(fake, req, res, pathname, entry, finish)) return;
      if (gone(res)) return finish(null);
    }
    if (method === 'OPTIONS') {
      finish(204);
      return preflight(req, res);
    }

    let extra = {};
    const key = [`${method} ${pathname}`, pathname].find((k) => fake.scenario.paths[k] != null);
    if (key) {
      const o = fake.state.pickOverride(key, fake.scenario.paths[key]);
      if (o.delayMs > 0) await sleep(o.delayMs);
      if (gone(res)) return finish(null);
      if (o.hang) return finish(null);
      if (o.close) return drop();
      const reply = overrideReply(o);
      extra = o.headers ?? {};
      if (reply) {
        finish(reply.status);
        return send(req, res, reply, extra);
      }
    }

    const found = findRoute(method, pathname);
    let reply;
    if (!found) reply = notFound(pathname);
    else if (found.allow) reply = wrongMethod(pathname, found.allow);
    else {
      const ctx = {
        method,
        pathname,
        params: found.params,
        body,
        scenario: fake.scenario,
        state: fake.state,
        shutdown: onShutdown,
        // Where this fake listens, for the linking codes it makes.
        port: server.address()?.port ?? null,
        afterAnswer: (fn) => res.once('finish', fn),
      };
      reply = await found.route.handle(ctx);
    }
    if (gone(res)) return finish(null);
    // Logged before the answer goes out, so whoever got the answer finds it logged.
    finish(reply.status);
    if (!reply.stream) return send(req, res, reply, extra);
    res.writeHead(reply.status, { ...cors(req), ...reply.headers, ...extra });
    res.flushHeaders();
    await reply.stream({
      alive: () => !gone(res) && !res.writableEnded,
      write: (text) => res.write(text),
      end: () => res.end(),
      // Ends the connection after what was written, without the closing chunk.
      drop: () => req.socket.end(),
    });
  }

  async function handle(req, res, seen) {
    const t = now();
    const method = req.method;
    let pathname;
    try {
      pathname = new URL(req.url, 'http://127.0.0.1').pathname;
    } catch {
      pathname = req.url;
    }
    const isControl = pathname.startsWith(CONTROL_PREFIX);
    const entry = isControl
      ? null
      : log.begin({ t, method, path: req.url, contentType: req.headers['content-type'] ?? null });
    seen.entry = entry;
    if (!isControl) fake.state.requests++;

    const got = await readBody(req);
    if (got.gone) return entry && log.finish(entry, null);
    if (got.tooLarge) {
      if (entry && !fake.scenario.up) {
        log.finish(entry, null);
        return req.socket.destroy();
      }
      // Unread body bytes would otherwise be taken for the next request.
      const close = got.declared ? { connection: 'close' } : {};
      if (entry) log.finish(entry, 413);
      return send(req, res, { status: 413, text: 'Payload Too Large', type: 'text/plain; charset=utf-8' }, close);
    }
    if (entry) entry.body = redactBody(pathname, got.text);

    if (isControl) return method === 'OPTIONS' ? preflight(req, res) : send(req, res, control(fake, method, pathname, got.text));
    return daemon(req, res, method, pathname, got.text, entry);
  }

  const server = http.createServer((req, res) => {
    const seen = { entry: null };
    handle(req, res, seen).catch((err) => {
      process.stderr.write(`fake-vemlo: ${req.method} ${req.url} failed: ${err.stack ?? err}\n`);
      const answer = !res.headersSent && !gone(res);
      if (seen.entry) log.finish(seen.entry, answer ? 500 : null);
      if (answer) send(req, res, { status: 500, text: 'fake-vemlo failed', type: 'text/plain' });
      else req.socket.destroy();
    });
  });
  server.keepAliveTimeout = KEEP_ALIVE_MS;

  return { server, fake };
}
