// The engine status by GPU preset, engine selection, and the engine download with its
// stream: downloading, paused, failed, unpacking, checking, done; then delete.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, openStream, sleep, withFake } from './harness.mjs';

const API = '/v1/kestrun';
const GIB = 2 ** 30;
const MB = 1_000_000;

const status = async (fake) => (await fake.json('GET', `${API}/engine/status`)).json.data;
const post = async (fake, path, body = {}) => {
  const r = await fake.json('POST', `${API}/${path}`, body);
  return { status: r.status, data: r.json?.data, reason: r.json?.reason };
};
const eventsOf = (stream) =>
  stream
    .text()
    .split('\n\n')
    .filter((block) => block.startsWith('data: '))
    .map((block) => JSON.parse(block.slice('data: '.length)));

// Vulkan on an NVIDIA computer: a small download that takes about a second.
const FAST = { gpu: 'nvidia', bytesPerSec: 40 * MB, unpackMs: 150, checkMs: 150 };

describe('engine status', { concurrency: true, timeout: LIMIT_MS }, () => {
  const presets = [
    // gpu, vendors, driver, auto and selected engine, installed, engines unavailable
    ['nvidia', ['nvidia'], '570.133.07', 'cuda-13', { engine: 'cuda-13' }, ['metal']],
    ['other', ['amd'], null, 'vulkan', { engine: 'vulkan' }, ['cuda-13', 'cuda-12', 'metal']],
    ['none', [], null, 'cpu', null, ['cuda-13', 'cuda-12', 'metal']],
    ['apple', ['apple'], null, 'metal', null, ['cuda-13', 'cuda-12', 'vulkan']],
  ];
  test(
    'each GPU preset fills the GPUs, the driver, the automatic pick and which engines can run',
    withFake({}, async (fake) => {
      for (const [gpu, vendors, driver, auto, installed, unavailable] of presets) {
        await fake.scenario({ engine: { gpu } });
        const s = await status(fake);
        assert.deepEqual(Object.keys(s), ['gpus', 'nvidia_driver', 'engine', 'pick', 'auto', 'needs_download', 'installed', 'engines', 'download', 'override', 'llama_cpp']);
        assert.deepEqual(s.gpus.map((g) => g.vendor), vendors, gpu);
        assert.ok(s.gpus.every((g) => g.name && g.vram > 4 * GIB), `${gpu}: named GPUs with memory`);
        assert.deepEqual([s.nvidia_driver, s.auto, s.engine, s.pick, s.installed, s.needs_download], [driver, auto, auto, 'auto', installed, false], gpu);
        assert.deepEqual(s.engines.map((e) => e.engine), ['cuda-13', 'cuda-12', 'vulkan', 'cpu', 'metal']);
        assert.deepEqual(s.engines.filter((e) => e.unavailable).map((e) => e.engine), unavailable, gpu);
        assert.deepEqual(s.engines.filter((e) => e.download === 0).map((e) => e.engine), ['cpu', 'metal']);
        assert.ok(s.engines.every((e) => typeof e.label === 'string' && e.label !== ''));
        assert.deepEqual(s.download, { engine: auto, state: 'none' });
      }
    }),
  );

  test(
    'members given outright win over the preset',
    withFake(
      {
        scenario: {
          engine: { gpu: 'none', gpus: [{ name: '', vendor: 'intel' }, null], nvidia_driver: '535.0', engine: 'vulkan', installed: null, override: '/opt/llama-server', llama_cpp: 'b7000' },
        },
      },
      async (fake) => {
        const s = await status(fake);
        assert.deepEqual(s.gpus, [{ name: '', vendor: 'intel' }, null]);
        assert.deepEqual([s.nvidia_driver, s.engine, s.auto, s.needs_download, s.override, s.llama_cpp], ['535.0', 'vulkan', 'cpu', true, '/opt/llama-server', 'b7000']);
      },
    ),
  );

  const selections = [
    ['vulkan', 200, { engine: 'vulkan', pick: 'vulkan', needs_download: true }],
    ['cpu', 200, { engine: 'cpu', pick: 'cpu', needs_download: false }],
    ['metal', 409, 'Needs a Mac with Apple silicon'],
    ['tpu', 400, 'unknown engine tpu'],
    ['', 400, 'engine is required'],
  ];
  test(
    'select picks an engine or "auto"; one that cannot run here is refused with its reason',
    withFake({}, async (fake) => {
      for (const [engine, code, want] of selections) {
        await fake.scenario({});
        const r = await post(fake, 'engine/select', { engine });
        assert.equal(r.status, code, engine);
        if (code === 200) assert.deepEqual({ engine: r.data.engine, pick: r.data.pick, needs_download: r.data.needs_download }, want);
        else assert.equal(r.reason, want);
      }
      await post(fake, 'engine/select', { engine: 'vulkan' });
      const back = await post(fake, 'engine/select', { engine: 'auto' });
      assert.deepEqual([back.data.engine, back.data.pick], ['cuda-13', 'auto']);
    }),
  );
});

describe('engine download', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'downloads the selected engine, unpacks and checks it, then it is installed and can be deleted',
    withFake({ scenario: { engine: FAST } }, async (fake) => {
      await post(fake, 'engine/select', { engine: 'vulkan' });
      const started = await post(fake, 'engine/download');
      assert.deepEqual(started.data, { engine: 'vulkan', state: 'downloading', done: 0, total: 38_797_312, bytes_per_sec: 40 * MB });
      const stream = await openStream(fake.port, 'GET', `${API}/engine/download`);
      assert.match(stream.headers['content-type'], /^text\/event-stream/);
      assert.equal(await stream.ended, 'end', 'the stream ends once the download is no longer busy');

      const events = eventsOf(stream);
      assert.deepEqual([...new Set(events.map((e) => e.state))], ['downloading', 'unpacking', 'checking', 'done']);
      assert.ok(events.every((e) => e.engine === 'vulkan'));
      assert.deepEqual(events.at(-1), { engine: 'vulkan', state: 'done', done: 38_797_312, total: 38_797_312 });
      const s = await status(fake);
      assert.deepEqual([s.installed, s.needs_download, s.download.state], [{ engine: 'vulkan' }, false, 'done']);

      const removed = await post(fake, 'engine/delete');
      assert.deepEqual(removed.data, { freed: 38_797_312 });
      const gone = await status(fake);
      assert.deepEqual([gone.installed, gone.needs_download, gone.download.state], [null, true, 'none']);
      assert.equal((await post(fake, 'engine/delete')).status, 404);
    }),
  );

  test(
    'pause ends the stream and keeps what was fetched; download continues from it',
    withFake({ scenario: { engine: { ...FAST, bytesPerSec: 10 * MB } } }, async (fake) => {
      await post(fake, 'engine/select', { engine: 'vulkan' });
      await post(fake, 'engine/download');
      const stream = await openStream(fake.port, 'GET', `${API}/engine/download`);
      await stream.until('"done":');
      await sleep(500);
      const busy = await post(fake, 'engine/select', { engine: 'cpu' });
      assert.deepEqual([busy.status, busy.reason], [409, 'an engine download is running']);
      const paused = await post(fake, 'engine/download/pause');
      assert.equal(paused.data.state, 'paused');
      assert.ok(paused.data.done > 0 && paused.data.done < paused.data.total);
      assert.equal(await stream.ended, 'end');
      assert.deepEqual(eventsOf(stream).at(-1), paused.data);

      // While nothing runs the stream tells the state once and ends.
      const idle = await openStream(fake.port, 'GET', `${API}/engine/download`);
      assert.equal(await idle.ended, 'end');
      assert.deepEqual(eventsOf(idle), [paused.data]);

      const resumed = await post(fake, 'engine/download');
      assert.deepEqual([resumed.data.state, resumed.data.done], ['downloading', paused.data.done]);
    }),
  );

  test(
    'failAtPercent fails the download with a reason; a download of an engine on disk is refused',
    withFake({ scenario: { engine: { ...FAST, failAtPercent: 50 } } }, async (fake) => {
      const onDisk = await post(fake, 'engine/download');
      assert.deepEqual([onDisk.status, onDisk.reason], [409, 'the selected engine needs no download']);
      await post(fake, 'engine/select', { engine: 'cuda-12' });
      await post(fake, 'engine/download');
      const stream = await openStream(fake.port, 'GET', `${API}/engine/download`);
      assert.equal(await stream.ended, 'end');
      const last = eventsOf(stream).at(-1);
      assert.deepEqual(last, {
        engine: 'cuda-12',
        state: 'failed',
        done: Math.floor(389_021_696 / 2),
        total: 389_021_696,
        reason: 'The download was interrupted. Check your connection and try again.',
      });
      assert.deepEqual((await status(fake)).installed, { engine: 'cuda-13' }, 'the engine on disk stays');
    }),
  );
});

describe('engine scenario', { timeout: LIMIT_MS }, () => {
  const refused = [
    [{ engine: { gpu: 'intel' } }, '"engine.gpu" must be "nvidia", "other", "none" or "apple"'],
    [{ engine: { gpus: {} } }, '"engine.gpus" must be an array'],
    [{ engine: { installed: 'vulkan' } }, '"engine.installed" must be null or an object'],
    [{ engine: { nvidia_driver: 570 } }, '"engine.nvidia_driver" must be null or a string'],
    [{ engine: { failAtPercent: -1 } }, '"engine.failAtPercent" must be null or a number from 0 to 100'],
    [{ engine: { speed: 1 } }, 'unknown member "engine.speed"'],
  ];
  test(
    'bad members are refused by name; a patched preset starts the engine state afresh',
    withFake({}, async (fake) => {
      for (const [scenario, error] of refused) {
        const r = await fake.scenario(scenario);
        assert.equal(r.status, 400, JSON.stringify(scenario));
        assert.equal(r.json.error, error);
      }
      await post(fake, 'engine/select', { engine: 'cpu' });
      assert.equal((await fake.patch({ engine: { gpu: 'apple' } })).status, 200);
      const s = await status(fake);
      assert.deepEqual([s.engine, s.pick, s.gpus[0].vendor], ['metal', 'auto', 'apple']);
    }),
  );
});
