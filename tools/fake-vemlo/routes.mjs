// The daemon's paths. Each route answers from the scenario and the running state;
// a new path is one more entry in ROUTES (":name" segments match one path segment
// and arrive in ctx.params).
//
// A handler gets ctx = { method, pathname, params, query, body, scenario, state,
// afterAnswer(fn) } and returns a reply: { status, json } | { status, text, type } |
// { status, headers, stream(out) }. Paths under "/v1/kestrun/" wrap successes as
// {"data": value} and failures as {"reason": text}; root paths answer bare.

import { setTimeout as sleep } from 'node:timers/promises';
import { agentPrompt } from './agent.mjs';
import { DEVICE_ROUTES } from './devices.mjs';
import { MODEL_ROUTES } from './model-routes.mjs';
import { bodyOf, fail, ok } from './envelope.mjs';
import { eventBlock } from './sse.mjs';

export { eventBlock };

const text = (status, body, type = 'text/plain; charset=utf-8') => ({ status, text: body, type });
const is2xx = (status) => status >= 200 && status <= 299;

const SIGNED_IN_DID = 'did:plc:fakevemlo00000000000000';

function version(ctx) {
  return text(200, ctx.scenario.version);
}

function config(ctx) {
  const c = ctx.scenario.config;
  // A string is served as it stands, so a test can hand out broken JSON.
  return typeof c === 'string' ? text(200, c, 'application/json') : { status: 200, json: c };
}

function shutdown(ctx) {
  ctx.afterAnswer(ctx.shutdown);
  return text(200, '');
}

function ping(ctx) {
  if (!ctx.state.server.running) return fail(503, 'the model server is not running');
  return ok({ running: true, model: ctx.state.loadedModel() });
}

async function start(ctx) {
  const { startStatus, startDelayMs, startAnswerDelayMs } = ctx.scenario.server;
  ctx.state.server.startCalls++;
  // The server comes up startDelayMs after the request, whenever the answer goes out.
  if (is2xx(startStatus)) ctx.state.startServer(startDelayMs);
  if (startAnswerDelayMs > 0) await sleep(startAnswerDelayMs);
  return is2xx(startStatus) ? ok({ started: true }, startStatus) : fail(startStatus, 'the model server could not start');
}

async function stop(ctx) {
  const { stopStatus, stopAnswerDelayMs } = ctx.scenario.server;
  ctx.state.server.stopCalls++;
  // The server is down by the time the answer goes out, not before.
  if (stopAnswerDelayMs > 0) await sleep(stopAnswerDelayMs);
  if (!is2xx(stopStatus)) return fail(stopStatus, 'the model server could not stop');
  ctx.state.stopServer();
  return ok({ stopped: true }, stopStatus);
}

function sessions(ctx) {
  return ok(ctx.state.sessions.map((s) => s.entry));
}

// The first of `names` that is not a string in the body, as the refusal for it.
function missing(body, names) {
  const name = names.find((n) => typeof body[n] !== 'string');
  return name && fail(400, `${name} is required`);
}

const NO_SESSION = 'session not found';

function newSession(ctx) {
  return ok({ id: ctx.state.newSession().entry.id });
}

function sessionChats(ctx) {
  const session = ctx.state.findSession(ctx.params.id);
  return session ? ok({ chats: session.chats }) : fail(404, NO_SESSION);
}

function saveChat(ctx) {
  const body = bodyOf(ctx);
  const refused = missing(body, ['text', 'session_id', 'role']);
  if (refused) return refused;
  const session = ctx.state.findSession(body.session_id);
  if (!session) return fail(404, NO_SESSION);
  const parentChatId = body.parent_chat_id ?? null;
  const id = ctx.state.saveChat(session, { text: body.text, role: body.role, parentChatId });
  return ok({ id });
}

function agentState(ctx) {
  return ok({ sessionId: ctx.state.agent.sessionId });
}

function resume(ctx) {
  const body = bodyOf(ctx);
  const refused = missing(body, ['session_id']);
  if (refused) return refused;
  if (!ctx.state.findSession(body.session_id)) return fail(404, NO_SESSION);
  ctx.state.agent.sessionId = body.session_id;
  return ok({ sessionId: body.session_id });
}

function prompt(ctx) {
  const body = bodyOf(ctx);
  const refused = missing(body, ['message']);
  if (refused) return refused;
  const agent = ctx.state.agent;
  if (agent.sessionId === null) return fail(409, 'no session is bound');
  agent.prompts++;
  agent.lastPrompt = body.message;
  return agentPrompt(ctx, body.message);
}

function account(ctx) {
  const a = ctx.scenario.account;
  return a ? ok(a) : fail(404, 'no account');
}

// The local account the first-run flow makes; one per daemon.
function createAccount(ctx) {
  const body = bodyOf(ctx);
  const refused = missing(body, ['nickname']);
  if (refused) return refused;
  const nickname = body.nickname.trim();
  if (nickname === '') return fail(400, 'nickname is required');
  if (ctx.scenario.account) return fail(409, 'an account already exists');
  const { id, createStatus } = ctx.scenario.devices;
  ctx.scenario.account = { id, nickname };
  return ok(ctx.scenario.account, createStatus);
}

function atprotoStatus(ctx) {
  const a = ctx.state.atproto;
  return a ? ok(a) : fail(404, 'not signed in');
}

function logout(ctx) {
  ctx.state.logouts++;
  ctx.state.atproto = null;
  return ok({ signed_out: true });
}

function remoteStatus(ctx) {
  const { running, ticket } = ctx.state.remote;
  return { status: 200, json: { running, ticket: running ? ticket : null } };
}

function remoteShare(ctx) {
  const r = ctx.state.remote;
  r.shareCalls++;
  if (r.running) return text(409, 'already sharing');
  r.running = true;
  return text(200, r.ticket);
}

function remoteUnshare(ctx) {
  const r = ctx.state.remote;
  r.unshareCalls++;
  if (!r.running) return text(409, 'not sharing');
  r.running = false;
  return text(200, '');
}

// Publishes a chat for the signed-in identity. The same chat shared the same way
// twice gets the same link.
async function shareSession(ctx) {
  const { status, reason, delayMs, data } = ctx.scenario.share;
  const shares = ctx.state.shares;
  shares.calls++;
  const body = bodyOf(ctx);
  if (typeof body.is_private !== 'boolean') return fail(400, 'is_private is required');
  const id = ctx.params.id;
  if (!ctx.state.findSession(id)) return fail(404, NO_SESSION);
  if (!ctx.state.atproto) return fail(401, 'not signed in');
  if (delayMs > 0) await sleep(delayMs);
  if (!is2xx(status)) return fail(status, reason);
  if (data !== null) {
    shares.links.push({ session: id, isPrivate: body.is_private, url: data?.url ?? null });
    return ok(structuredClone(data), status);
  }
  const url = ctx.state.shareLink(id, body.is_private);
  return ok({ url }, status);
}

function login(ctx) {
  let handle;
  try {
    handle = JSON.parse(ctx.body).user_handle;
  } catch {
    // judged below
  }
  if (typeof handle !== 'string') return fail(400, 'user_handle is required');
  ctx.state.logins++;
  // The script is fixed when the sign-in begins; a scenario change mid-stream waits for the next one.
  const { events, end, adopt, session } = ctx.scenario.login;
  const state = ctx.state;
  return {
    status: 200,
    headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' },
    async stream(out) {
      for (const e of events) {
        if (e.delayMs > 0) await sleep(e.delayMs);
        if (!out.alive()) return;
        out.write(eventBlock(e));
        // So the status poll that follows a sign-in finds the identity, as with the real daemon.
        if (e.event === 'signed_in' && adopt) {
          state.atproto = structuredClone(session) ?? { handle, did: SIGNED_IN_DID };
        }
      }
      if (end === 'close') out.end();
      else if (end === 'drop') out.drop();
      // 'hang': the stream stays open until the client goes.
    },
  };
}

export const ROUTES = [
  { method: 'GET', path: '/', handle: version },
  { method: 'GET', path: '/config', handle: config },
  { method: 'POST', path: '/shutdown', handle: shutdown },
  { method: 'GET', path: '/remote-status', handle: remoteStatus },
  { method: 'POST', path: '/remote-share', handle: remoteShare },
  { method: 'POST', path: '/remote-unshare', handle: remoteUnshare },
  { method: 'GET', path: '/v1/kestrun/server/ping', handle: ping },
  { method: 'POST', path: '/v1/kestrun/server/start', handle: start },
  { method: 'POST', path: '/v1/kestrun/server/stop', handle: stop },
  { method: 'GET', path: '/v1/kestrun/session/list', handle: sessions },
  { method: 'POST', path: '/v1/kestrun/session/new', handle: newSession },
  { method: 'GET', path: '/v1/kestrun/session/:id/chats', handle: sessionChats },
  { method: 'POST', path: '/v1/kestrun/session/chat', handle: saveChat },
  { method: 'POST', path: '/v1/kestrun/session/resume', handle: resume },
  { method: 'GET', path: '/v1/kestrun/agent/state', handle: agentState },
  { method: 'POST', path: '/v1/kestrun/agent/prompt', handle: prompt },
  { method: 'GET', path: '/v1/kestrun/account/status', handle: account },
  { method: 'POST', path: '/v1/kestrun/account/create', handle: createAccount },
  { method: 'GET', path: '/v1/kestrun/atproto/status', handle: atprotoStatus },
  { method: 'POST', path: '/v1/kestrun/atproto/login', handle: login },
  { method: 'POST', path: '/v1/kestrun/atproto/logout', handle: logout },
  { method: 'POST', path: '/v1/kestrun/atproto/share-session/:id', handle: shareSession },
  ...MODEL_ROUTES,
  ...DEVICE_ROUTES,
];

function matchPath(pattern, pathname) {
  const want = pattern.split('/');
  const got = pathname.split('/');
  if (want.length !== got.length) return null;
  const params = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(':') && got[i] !== '') params[want[i].slice(1)] = decodeURIComponent(got[i]);
    else if (want[i] !== got[i]) return null;
  }
  return params;
}

// { route, params } for a match, { allow } when only the method is wrong, else null.
export function findRoute(method, pathname, routes = ROUTES) {
  const allow = [];
  for (const route of routes) {
    let params;
    try {
      params = matchPath(route.path, pathname);
    } catch {
      continue; // a malformed %-escape matches nothing
    }
    if (!params) continue;
    if (route.method === method) return { route, params };
    allow.push(route.method);
  }
  return allow.length ? { allow } : null;
}

export function notFound(pathname) {
  return pathname.startsWith('/v1/kestrun/') ? fail(404, 'not found') : text(404, 'Not Found');
}

export function wrongMethod(pathname, allow) {
  const reply = pathname.startsWith('/v1/kestrun/') ? fail(405, 'method not allowed') : text(405, 'Method Not Allowed');
  return { ...reply, headers: { allow: allow.join(', ') } };
}
