// The models and their downloads: the default list, downloads that advance with real
// time through "verifying" to "done", pause and continue, failures on request, a disk
// that runs short, select and delete, the event stream and the ping's `model`. Each
// test has a fake of its own: most of their time is downloads under way.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, openStream, sleep, withFake } from './harness.mjs';

const API = '/v1/kestrun';
const ONE = 'org/one-GGUF:Q4_K_M';
const TWO = 'org/two-GGUF:Q8_0';
const MB = 1_000_000;

const entry = (id, model, total, more = {}) => ({
  id,
  model,
  label: id,
  default: false,
  current: false,
  download: { state: 'none' },
  total,
  on_disk: 0,
  ...more,
});
const done = (total) => ({ download: { state: 'done', done: total, total }, on_disk: total });

// Two small models, the second on disk and in use; a download takes about a second.
const SMALL = {
  list: [entry('one', ONE, 4 * MB), entry('two', TWO, 2 * MB, { default: true, current: true, ...done(2 * MB) })],
  freeDisk: 100 * MB,
  bytesPerSec: 4 * MB,
  verifyMs: 200,
};

const post = async (fake, path, body) => {
  const r = await fake.json('POST', `${API}/${path}`, body);
  return { status: r.status, data: r.json?.data, reason: r.json?.reason };
};
const list = async (fake) => (await fake.json('GET', `${API}/model/status`)).json.data.models;
const one = async (fake, model = ONE) => (await list(fake)).find((e) => e?.model === model);
const ping = async (fake) => (await fake.json('GET', `${API}/server/ping`)).json;

// The data of every event so far, parsed.
const eventsOf = (stream) =>
  stream
    .text()
    .split('\n\n')
    .filter((block) => block.startsWith('data: '))
    .map((block) => JSON.parse(block.slice('data: '.length)));

async function until(check, what, ms = 8000) {
  const t0 = performance.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(performance.now() - t0 < ms, `never ${what}`);
    await sleep(50);
  }
}

describe('model list', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'the default list: several sizes, one default, one on disk and in use, the rest to download',
    withFake({}, async (fake) => {
      const models = await list(fake);
      assert.ok(models.length >= 5);
      assert.deepEqual(new Set(models.map((e) => e.id)).size, models.length);
      const keys = ['id', 'model', 'label', 'default', 'current', 'download', 'total', 'on_disk', 'free_disk'];
      for (const e of models) {
        assert.deepEqual(Object.keys(e), keys);
        assert.ok(e.total > 500 * MB, `${e.id} has a believable size`);
        assert.equal(e.free_disk, models[0].free_disk);
      }
      assert.equal(new Set(models.map((e) => e.total)).size, models.length, 'sizes differ');
      assert.equal(models.filter((e) => e.default).length, 1);
      const inUse = models.filter((e) => e.current);
      assert.equal(inUse.length, 1);
      assert.equal(inUse[0].download.state, 'done');
      assert.equal(inUse[0].on_disk, inUse[0].total);
      assert.deepEqual(
        models.filter((e) => !e.current).map((e) => e.download),
        models.filter((e) => !e.current).map(() => ({ state: 'none' })),
      );
      // Free space for every model to download, and the configuration names the model in use.
      assert.ok(models[0].free_disk > models.reduce((sum, e) => sum + e.total, 0));
      assert.equal((await fake.json('GET', '/config')).json.model.current, inUse[0].model);
    }),
  );

  test(
    'hostile entries pass through as given; the daemon acts only on entries it can use',
    withFake(
      {
        scenario: {
          models: {
            list: [null, entry('a', ONE, MB), entry('a', ONE, MB), { id: 'x', model: TWO, label: 'Broken', error: 'no such file' }, 'text'],
            freeDisk: null,
          },
        },
      },
      async (fake) => {
        const models = await list(fake);
        assert.equal(models[0], null);
        assert.equal(models[4], 'text');
        assert.deepEqual(models[3], { id: 'x', model: TWO, label: 'Broken', error: 'no such file', free_disk: null });
        assert.equal(models[1].free_disk, null);
        assert.equal((await post(fake, 'model/download', { model: TWO })).status, 404);
        // A repeated reference is one model to the daemon: both entries show its download.
        assert.equal((await post(fake, 'model/download', { model: ONE })).data.state, 'downloading');
        assert.deepEqual((await list(fake)).slice(1, 3).map((e) => e.download.state), ['downloading', 'downloading']);
      },
    ),
  );

  const refusals = [
    ['model/download', {}, 400, 'model is required'],
    ['model/download', { model: 'org/missing:Q4' }, 404, 'model not found'],
    ['model/download/pause', { model: ONE }, 409, 'the model is not downloading'],
    ['model/select', { model: ONE }, 409, 'the model is not downloaded'],
    ['model/select', { model: 7 }, 400, 'model is required'],
    ['model/delete', { model: 'org/missing:Q4' }, 404, 'model not found'],
  ];
  test(
    'requests it cannot act on are refused with a reason and change nothing',
    withFake({ scenario: { models: SMALL } }, async (fake) => {
      const before = await list(fake);
      for (const [path, body, status, reason] of refusals) {
        assert.deepEqual(await post(fake, path, body).then((r) => [r.status, r.reason]), [status, reason], path);
      }
      assert.deepEqual(await list(fake), before);
    }),
  );
});

describe('model downloads', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'a download advances with time, told as events a few times a second, through "verifying" to "done"',
    withFake({ scenario: { models: SMALL } }, async (fake) => {
      const stream = await openStream(fake.port, 'GET', `${API}/model/events`);
      assert.equal(stream.status, 200);
      assert.match(stream.headers['content-type'], /^text\/event-stream/);
      await until(async () => (await fake.state()).models.streams === 1, 'subscribed');
      const t0 = performance.now();
      const started = await post(fake, 'model/download', { model: ONE });
      assert.equal(started.status, 200);
      assert.deepEqual(started.data, { model: ONE, state: 'downloading', done: 0, total: 4 * MB, bytes_per_sec: 4 * MB });
      await stream.until('"state":"done"');
      const took = performance.now() - t0;
      stream.close();

      const events = eventsOf(stream);
      const states = events.map((e) => e.state);
      assert.deepEqual([...new Set(states)], ['downloading', 'verifying', 'done']);
      const moving = events.filter((e) => e.state === 'downloading');
      assert.ok(moving.length >= 3, `${moving.length} progress events`);
      // A few a second at most: no more than one per 200 ms of the download.
      assert.ok(moving.length <= Math.ceil(took / 200) + 1, `${moving.length} events in ${took} ms`);
      for (let i = 1; i < moving.length; i++) assert.ok(moving[i].done >= moving[i - 1].done, 'progress never goes back');
      assert.ok(moving.every((e) => e.model === ONE && e.total === 4 * MB && e.bytes_per_sec === 4 * MB));
      assert.deepEqual(events.at(-1), { model: ONE, state: 'done', done: 4 * MB, total: 4 * MB });
      assert.deepEqual(events.find((e) => e.state === 'verifying'), { model: ONE, state: 'verifying', done: 4 * MB, total: 4 * MB });

      const after = await one(fake);
      assert.deepEqual(after.download, { state: 'done', done: 4 * MB, total: 4 * MB });
      assert.equal(after.on_disk, 4 * MB);
      assert.equal(after.free_disk, 96 * MB, 'the download took its size off the free space');
      // Done is done: asking again starts nothing.
      assert.equal((await post(fake, 'model/download', { model: ONE })).data.state, 'done');
    }),
  );

  test(
    'pause keeps what was fetched; download continues from it',
    withFake({ scenario: { models: { ...SMALL, bytesPerSec: 2 * MB } } }, async (fake) => {
      await post(fake, 'model/download', { model: ONE });
      await sleep(600);
      const paused = await post(fake, 'model/download/pause', { model: ONE });
      assert.equal(paused.data.state, 'paused');
      assert.ok(paused.data.done > 0 && paused.data.done < 4 * MB, `paused at ${paused.data.done}`);
      assert.equal(paused.data.bytes_per_sec, undefined, 'no rate while paused');
      await sleep(400);
      const entryNow = await one(fake);
      assert.deepEqual(entryNow.download, { state: 'paused', done: paused.data.done, total: 4 * MB });
      assert.equal(entryNow.on_disk, paused.data.done);
      assert.equal(entryNow.free_disk, 100 * MB - paused.data.done);
      // Pausing again answers the same state.
      assert.deepEqual((await post(fake, 'model/download/pause', { model: ONE })).data, paused.data);

      const resumed = await post(fake, 'model/download', { model: ONE });
      assert.equal(resumed.data.state, 'downloading');
      assert.equal(resumed.data.done, paused.data.done);
      await until(async () => (await one(fake)).download.state === 'done', 'finished');
    }),
  );

  test(
    'failAtPercent turns a running download "failed" at that point; it continues once cleared',
    withFake({ scenario: { models: { ...SMALL, failAtPercent: 25 } } }, async (fake) => {
      await post(fake, 'model/download', { model: ONE });
      const failed = await until(async () => {
        const e = await one(fake);
        return e.download.state === 'failed' && e;
      }, 'failed');
      assert.deepEqual(failed.download, { state: 'failed', done: MB, total: 4 * MB });
      await sleep(400);
      assert.equal((await one(fake)).download.done, MB, 'a failed download stands still');
      await fake.patch({ models: { failAtPercent: null } });
      assert.equal((await post(fake, 'model/download', { model: ONE })).data.done, MB);
      await until(async () => (await one(fake)).download.state === 'done', 'finished');
    }),
  );

  test(
    'a disk short of space refuses a download, and one that runs short mid-way fails',
    withFake({ scenario: { models: { ...SMALL, freeDisk: 3 * MB } } }, async (fake) => {
      const refused = await post(fake, 'model/download', { model: ONE });
      assert.deepEqual([refused.status, refused.reason], [507, 'not enough free disk space for this model']);
      assert.equal((await one(fake)).download.state, 'none');

      await fake.patch({ models: { freeDisk: 5 * MB } });
      assert.equal((await one(fake)).free_disk, 5 * MB);
      await post(fake, 'model/download', { model: ONE });
      await sleep(300);
      // Something else fills the disk.
      await fake.patch({ models: { freeDisk: 100_000 } });
      const failed = await until(async () => {
        const e = await one(fake);
        return e.download.state === 'failed' && e;
      }, 'failed');
      assert.equal(failed.free_disk, 0);
      assert.ok(failed.download.done < 4 * MB);
    }),
  );

  test(
    'a download seeded as running goes on; deleting a partial download discards it and frees its bytes',
    withFake(
      {
        scenario: {
          models: { ...SMALL, bytesPerSec: MB, list: [entry('one', ONE, 4 * MB, { download: { state: 'downloading', done: MB, total: 4 * MB }, on_disk: MB })] },
        },
      },
      async (fake) => {
        const moved = await until(async () => {
          const e = await one(fake);
          return e.download.done > MB && e;
        }, 'moved on');
        assert.equal(moved.download.state, 'downloading');
        await post(fake, 'model/download/pause', { model: ONE });
        const partial = (await one(fake)).on_disk;
        const removed = await post(fake, 'model/delete', { model: ONE, unload: false });
        assert.deepEqual(removed.data, { freed: partial, current: null });
        const after = await one(fake);
        assert.deepEqual([after.download, after.on_disk], [{ state: 'none' }, 0]);
        // The seeded megabyte was on disk before the free figure was taken: it comes back too.
        assert.equal(after.free_disk, 101 * MB);
        assert.deepEqual((await fake.state()).models.downloads, [{ model: ONE, state: 'none' }]);
      },
    ),
  );
});

describe('event streams', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'a daemon that goes down breaks the open streams; a client that leaves is let go',
    withFake({ scenario: { models: SMALL } }, async (fake) => {
      const models = await openStream(fake.port, 'GET', `${API}/model/events`);
      await until(async () => (await fake.state()).models.streams === 1, 'subscribed');
      const left = await openStream(fake.port, 'GET', `${API}/model/events`);
      await until(async () => (await fake.state()).models.streams === 2, 'subscribed twice');
      left.close();
      await until(async () => (await fake.state()).models.streams === 1, 'let go');

      await fake.patch({ engine: { bytesPerSec: 1000 } });
      await fake.json('POST', `${API}/engine/select`, { engine: 'vulkan' });
      await fake.json('POST', `${API}/engine/download`, {});
      const engine = await openStream(fake.port, 'GET', `${API}/engine/download`);
      await engine.until('"downloading"');
      await fake.patch({ up: false });
      assert.equal(await models.ended, 'aborted', 'broken, not ended cleanly');
      assert.equal(await engine.ended, 'aborted');
      assert.deepEqual([(await fake.state()).models.streams, (await fake.state()).engine.streams], [0, 0]);
    }),
  );
});

describe('model in use and the model server', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'the ping names the model in use, "loading" for loadMs after a start, then "loaded"',
    withFake({ scenario: { models: { ...SMALL, loadMs: 600 } } }, async (fake) => {
      await post(fake, 'server/start', {});
      const t0 = performance.now();
      assert.deepEqual(await ping(fake), { data: { running: true, model: { model: TWO, label: 'two', state: 'loading' } } });
      await until(async () => (await ping(fake)).data.model.state === 'loaded', 'loaded');
      assert.ok(performance.now() - t0 >= 500, 'loaded before its time');
      // A server running from the start has its model loaded.
      await fake.scenario({ models: SMALL, server: { running: true } });
      assert.equal((await ping(fake)).data.model.state, 'loaded');
    }),
  );

  test(
    'select changes the model in use and the configuration; a running server loads it',
    withFake({ scenario: { models: { ...SMALL, list: [SMALL.list[0], SMALL.list[1], entry('three', 'org/three:Q4', MB, done(MB))], loadMs: 60_000 }, server: { running: true } } }, async (fake) => {
      assert.equal((await ping(fake)).data.model.state, 'loaded');
      assert.deepEqual(await post(fake, 'model/select', { model: 'org/three:Q4' }), { status: 200, data: { model: 'org/three:Q4' }, reason: undefined });
      const models = await list(fake);
      assert.deepEqual(models.map((e) => e.current), [false, false, true]);
      assert.equal((await fake.json('GET', '/config')).json.model.current, 'org/three:Q4');
      assert.deepEqual((await ping(fake)).data.model, { model: 'org/three:Q4', label: 'three', state: 'loading' });
    }),
  );

  test(
    'deleting the loaded model needs unload: then the server stops and another downloaded model takes over',
    withFake(
      { scenario: { models: { ...SMALL, list: [entry('one', ONE, MB, done(MB)), entry('two', TWO, 2 * MB, { current: true, ...done(2 * MB) })] }, server: { running: true } } },
      async (fake) => {
        const refused = await post(fake, 'model/delete', { model: TWO });
        assert.deepEqual([refused.status, refused.reason], [409, 'the model is loaded; unload it first']);
        assert.equal((await list(fake))[1].download.state, 'done');

        const removed = await post(fake, 'model/delete', { model: TWO, unload: true });
        assert.deepEqual(removed.data, { freed: 2 * MB, current: ONE });
        assert.equal((await fake.json('GET', `${API}/server/ping`)).status, 503);
        const models = await list(fake);
        assert.deepEqual(models.map((e) => [e.current, e.download.state, e.free_disk]), [[true, 'done', 102 * MB], [false, 'none', 102 * MB]]);
        // The last model on disk goes: nothing is in use.
        assert.deepEqual((await post(fake, 'model/delete', { model: ONE, unload: true })).data, { freed: MB, current: null });
        assert.equal((await fake.json('GET', '/config')).json.model.current, null);
      },
    ),
  );
});

describe('models scenario', { timeout: LIMIT_MS }, () => {
  const refused = [
    [{ models: { list: {} } }, '"models.list" must be an array'],
    [{ models: { freeDisk: -1 } }, '"models.freeDisk" must be null or a number >= 0'],
    [{ models: { bytesPerSec: 0 } }, '"models.bytesPerSec" must be null or a number > 0'],
    [{ models: { failAtPercent: 101 } }, '"models.failAtPercent" must be null or a number from 0 to 100'],
    [{ models: { verifyMs: 'soon' } }, '"models.verifyMs" must be a number >= 0'],
    [{ models: { loadms: 5 } }, 'unknown member "models.loadms"'],
  ];
  test(
    'bad members are refused by name',
    withFake({}, async (fake) => {
      for (const [scenario, error] of refused) {
        const r = await fake.scenario(scenario);
        assert.equal(r.status, 400, JSON.stringify(scenario));
        assert.equal(r.json.error, error);
      }
      const filled = (await fake.json('GET', '/__fake/scenario')).json.models;
      assert.deepEqual(Object.keys(filled), ['list', 'freeDisk', 'bytesPerSec', 'verifyMs', 'failAtPercent', 'loadMs']);
    }),
  );
});
