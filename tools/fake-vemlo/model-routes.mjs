// The daemon's model and engine paths: the lists, the downloads and their event
// streams. The state lives in models.mjs and engines.mjs; these turn requests into
// calls on it and its answers into the daemon's envelope.

import { setTimeout as sleep } from 'node:timers/promises';
import { isBusy } from './engines.mjs';
import { eventBlock } from './sse.mjs';
import { bodyOf, fail, ok } from './envelope.mjs';

const answer = (result) => (result.refused ? fail(...result.refused) : ok(result));
// A stream cannot hear its client leave, only ask whether it is still there.
const POLL_MS = 50;

// The entry a model request names, or the refusal.
function named(ctx) {
  const { model } = bodyOf(ctx);
  if (typeof model !== 'string' || model === '') return { refusal: fail(400, 'model is required') };
  const entry = ctx.state.models.find(model);
  return entry ? { entry } : { refusal: fail(404, 'model not found') };
}

function withEntry(act) {
  return (ctx) => {
    const { entry, refusal } = named(ctx);
    return refusal ?? act(ctx, entry);
  };
}

// A daemon that goes down (`up` false) breaks its streams, as a stopped daemon would.
const down = (ctx) => !ctx.state.scenario.up;

// An event stream that stays open until its client goes; `feed` gets its writer meanwhile.
function feedStream(ctx, feed) {
  return {
    status: 200,
    headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' },
    async stream(out) {
      const write = (state) => out.alive() && out.write(eventBlock({ data: state }));
      feed.add(write);
      try {
        while (out.alive() && !down(ctx)) await sleep(POLL_MS);
      } finally {
        feed.delete(write);
      }
      if (out.alive()) out.drop();
    },
  };
}

function modelStatus(ctx) {
  return ok({ models: ctx.state.models.status() });
}

function modelEvents(ctx) {
  return feedStream(ctx, ctx.state.feeds.models);
}

const download = withEntry((ctx, entry) => answer(ctx.state.models.download(entry)));
const pause = withEntry((ctx, entry) => answer(ctx.state.models.pause(entry)));

const select = withEntry((ctx, entry) => {
  const was = ctx.state.models.current();
  const result = ctx.state.models.select(entry);
  if (result.refused) return answer(result);
  // The model in use is also what the daemon's configuration names.
  const config = ctx.scenario.config;
  if (config !== null && typeof config === 'object' && config.model !== null && typeof config.model === 'object') {
    config.model.current = entry.model;
  }
  if (was !== entry && ctx.state.server.running) ctx.state.loadModel();
  return ok(result);
});

const remove = withEntry((ctx, entry) => {
  const unload = bodyOf(ctx).unload === true;
  const loaded = ctx.state.server.running && entry.current === true;
  if (loaded && !unload) return fail(409, 'the model is loaded; unload it first');
  if (loaded) ctx.state.stopServer();
  const result = ctx.state.models.remove(entry);
  const config = ctx.scenario.config;
  if (config !== null && typeof config === 'object' && config.model !== null && typeof config.model === 'object') {
    config.model.current = result.current;
  }
  return ok(result);
});

function engineStatus(ctx) {
  return ok(ctx.state.engine.status());
}

function engineSelect(ctx) {
  const { engine } = bodyOf(ctx);
  if (typeof engine !== 'string' || engine === '') return fail(400, 'engine is required');
  return answer(ctx.state.engine.select(engine));
}

function engineDownload(ctx) {
  return answer(ctx.state.engine.start());
}

function enginePause(ctx) {
  return answer(ctx.state.engine.pause());
}

function engineDelete(ctx) {
  return answer(ctx.state.engine.remove());
}

// The engine download as it goes: its state now, then each change; the stream ends
// once the download is no longer busy (at once when none runs).
function engineFollow(ctx) {
  const shelf = ctx.state.engine;
  const feed = ctx.state.feeds.engine;
  return {
    status: 200,
    headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' },
    async stream(out) {
      let last = shelf.publicState();
      out.write(eventBlock({ data: last }));
      const write = (state) => {
        last = state;
        if (out.alive()) out.write(eventBlock({ data: state }));
      };
      feed.add(write);
      try {
        while (out.alive() && isBusy(last) && !down(ctx)) await sleep(POLL_MS);
      } finally {
        feed.delete(write);
      }
      if (out.alive() && down(ctx)) out.drop();
      else if (out.alive()) out.end();
    },
  };
}

export const MODEL_ROUTES = [
  { method: 'GET', path: '/v1/kestrun/model/status', handle: modelStatus },
  { method: 'GET', path: '/v1/kestrun/model/events', handle: modelEvents },
  { method: 'POST', path: '/v1/kestrun/model/download', handle: download },
  { method: 'POST', path: '/v1/kestrun/model/download/pause', handle: pause },
  { method: 'POST', path: '/v1/kestrun/model/select', handle: select },
  { method: 'POST', path: '/v1/kestrun/model/delete', handle: remove },
  { method: 'GET', path: '/v1/kestrun/engine/status', handle: engineStatus },
  { method: 'POST', path: '/v1/kestrun/engine/select', handle: engineSelect },
  { method: 'GET', path: '/v1/kestrun/engine/download', handle: engineFollow },
  { method: 'POST', path: '/v1/kestrun/engine/download', handle: engineDownload },
  { method: 'POST', path: '/v1/kestrun/engine/download/pause', handle: enginePause },
  { method: 'POST', path: '/v1/kestrun/engine/delete', handle: engineDelete },
];
