// Chaos mode: the fates replay from their seed, each one does to a request what it says, a
// stall or an outage ends as soon as chaos is switched off, and control paths stay out of it.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { BODY_CAP, Chaos, FATES, VERSION_CAP } from './chaos.mjs';
import { LIMIT_MS, request, withFake } from './harness.mjs';

// Weights that leave only `fate`.
const only = (fate) => Object.fromEntries(Object.keys(FATES).map((f) => [f, f === fate ? 1 : 0]));

describe('the fates', () => {
  test('replay from their seed, differ for another, and every fate comes up', () => {
    const run = (seed, n) => {
      const chaos = new Chaos({ seed });
      return Array.from({ length: n }, () => JSON.stringify(chaos.draw('/config')));
    };
    assert.deepEqual(run(7, 300), run(7, 300));
    assert.notDeepEqual(run(7, 300), run(8, 300));
    const seen = new Set(run(1, 3000).map((f) => JSON.parse(f).fate));
    assert.deepEqual([...seen].sort(), Object.keys(FATES).sort());
  });

  test('a huge body is far over the cap of what it answers', () => {
    const chaos = new Chaos({ seed: 3, weights: only('huge') });
    assert.ok(chaos.draw('/').size >= 16 * VERSION_CAP);
    assert.ok(chaos.draw('/config').size > BODY_CAP);
  });
});

describe('a fake in chaos', { timeout: LIMIT_MS }, () => {
  const scenario = (fate) => ({ chaos: { seed: 11, weights: only(fate) } });

  const cases = [
    ['error', (r) => r.status >= 500 && r.status <= 504 && r.body === 'chaos'],
    ['drop', (r) => r.error !== undefined],
    ['truncate', (r) => r.error !== undefined],
    ['garbage', (r) => r.status === 200 && r.bytes.length >= 1 && r.bytes.length === Number(r.headers['content-length'])],
    ['pass', (r) => r.status === 200 && r.body === '0.9.0'],
  ];
  for (const [fate, ok] of cases) {
    test(`${fate}: the request gets it and the log says so`, withFake({ scenario: scenario(fate) }, async (fake) => {
      const r = await fake.request('GET', '/');
      assert.ok(ok(r), `${fate}: ${JSON.stringify({ status: r.status, body: r.body?.slice(0, 80), error: r.error?.message })}`);
      const [entry] = await fake.log();
      assert.equal(entry.chaos, fate);
    }));
  }

  test('huge: "/" answers 16 times its cap', withFake({ scenario: scenario('huge') }, async (fake) => {
    const r = await request(fake.port, 'GET', '/', { agent: false });
    // Declared or not, the whole oversized body comes when the client reads on.
    assert.ok(r.error || r.bytes.length >= 16 * VERSION_CAP, `${r.bytes?.length} bytes`);
  }));

  test('a stall outlasts the app\'s limits but ends once chaos is off; control paths answer meanwhile', withFake({ scenario: scenario('stall') }, async (fake) => {
    const started = Date.now();
    const stalled = request(fake.port, 'GET', '/config', { agent: false, timeoutMs: 20000 });
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal((await fake.state()).requests, 1);
    assert.equal((await fake.patch({ chaos: null })).status, 200);
    const r = await stalled;
    assert.ok(r.error, 'the stall ended in a drop');
    assert.ok(Date.now() - started < 3000, `ended after ${Date.now() - started} ms`);
    assert.equal((await fake.request('GET', '/')).body, '0.9.0');
  }));

  test('flap: the daemon is down for a while, and back the moment chaos is off', withFake({ scenario: scenario('flap') }, async (fake) => {
    assert.ok((await fake.request('GET', '/')).error);
    // Down: every daemon path drops without drawing again.
    assert.ok((await fake.request('GET', '/remote-status')).error);
    const log = await fake.log();
    assert.deepEqual(log.map((e) => e.chaos), ['flap', 'down']);
    await fake.patch({ chaos: null });
    assert.equal((await fake.request('GET', '/')).body, '0.9.0');
  }));

  test('a chaos member that is not one is refused', withFake({}, async (fake) => {
    for (const chaos of [{}, { seed: -1 }, { seed: 1.5 }, { seed: 1, weights: { nap: 1 } }, { seed: 1, weights: { drop: -1 } }, { seed: 1, rate: 1 }, 'on']) {
      assert.equal((await fake.patch({ chaos })).status, 400, JSON.stringify(chaos));
    }
  }));
});
