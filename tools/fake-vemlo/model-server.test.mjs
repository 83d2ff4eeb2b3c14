// The stateful model server behind ping/start/stop, and sharing behind
// remote-status/share/unshare. Each test has a fake of its own and they run side by
// side, since most of their time is the delays under test.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, sleep, withFake } from './harness.mjs';

const ping = async (fake) => (await fake.request('GET', '/v1/kestrun/server/ping')).status;
const post = (fake, path) => fake.request('POST', path, { headers: { 'content-type': 'application/json' } });

describe('model server', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'start brings the ping up only after startDelayMs',
    withFake({ scenario: { server: { startDelayMs: 400 } } }, async (fake) => {
      const t0 = performance.now();
      const r = await post(fake, '/v1/kestrun/server/start');
      assert.equal(r.status, 200);
      assert.deepEqual(JSON.parse(r.body), { data: { started: true } });
      assert.equal(await ping(fake), 503);
      assert.equal((await fake.state()).server.state, 'starting');
      // A second start while starting neither restarts the clock nor fails.
      assert.equal((await post(fake, '/v1/kestrun/server/start')).status, 200);
      while ((await ping(fake)) !== 200) {
        assert.ok(performance.now() - t0 < 3000, 'the server never came up');
        await sleep(50);
      }
      const up = performance.now() - t0;
      assert.ok(up >= 390, `up after ${up} ms, before its delay`);
      assert.deepEqual((await fake.state()).server, { state: 'on', startCalls: 2, stopCalls: 0 });
    }),
  );

  test(
    'the start answer can be held back while the server comes up at once',
    withFake({ scenario: { server: { startAnswerDelayMs: 400 } } }, async (fake) => {
      const t0 = performance.now();
      const pending = post(fake, '/v1/kestrun/server/start');
      await sleep(100);
      assert.equal(await ping(fake), 200, 'the server is up before the start is answered');
      assert.equal((await pending).status, 200);
      assert.ok(performance.now() - t0 >= 390);
    }),
  );

  test(
    'a failing start answers its status with a reason and leaves the server off',
    withFake({ scenario: { server: { startStatus: 500, startDelayMs: 10 } } }, async (fake) => {
      const r = await post(fake, '/v1/kestrun/server/start');
      assert.equal(r.status, 500);
      assert.equal(typeof JSON.parse(r.body).reason, 'string');
      await sleep(100);
      assert.equal(await ping(fake), 503);
      assert.equal((await fake.state()).server.state, 'off');
    }),
  );

  test(
    'stop turns the ping to 503 and cancels a start under way',
    withFake({ scenario: { server: { running: true } } }, async (fake) => {
      assert.equal(await ping(fake), 200);
      assert.equal((await post(fake, '/v1/kestrun/server/stop')).status, 200);
      assert.equal(await ping(fake), 503);

      await fake.patch({ server: { startDelayMs: 300 } });
      await post(fake, '/v1/kestrun/server/start');
      await post(fake, '/v1/kestrun/server/stop');
      await sleep(450);
      assert.equal(await ping(fake), 503, 'a stopped start must not come up later');
      assert.deepEqual((await fake.state()).server, { state: 'off', startCalls: 1, stopCalls: 2 });
    }),
  );

  test(
    'the stop takes effect when it is answered; a failing stop keeps it running',
    withFake({ scenario: { server: { running: true, stopAnswerDelayMs: 800 } } }, async (fake) => {
      const pending = post(fake, '/v1/kestrun/server/stop');
      while ((await fake.state()).server.stopCalls === 0) await sleep(10);
      assert.equal(await ping(fake), 200, 'the server went down before the stop was answered');
      assert.equal((await pending).status, 200);
      assert.equal(await ping(fake), 503);

      await fake.scenario({ server: { running: true, stopStatus: 503 } });
      assert.equal((await post(fake, '/v1/kestrun/server/stop')).status, 503);
      assert.equal(await ping(fake), 200);
    }),
  );

  test(
    'patching server.running switches it; replacing the scenario resets counters',
    withFake({}, async (fake) => {
      await post(fake, '/v1/kestrun/server/start');
      assert.equal((await fake.state()).server.startCalls, 1);
      await fake.patch({ server: { running: false } });
      assert.equal(await ping(fake), 503);
      await fake.scenario({});
      assert.equal((await fake.state()).server.startCalls, 0);
    }),
  );
});

describe('remote sharing', { concurrency: true, timeout: LIMIT_MS }, () => {
  const status = async (fake) => (await fake.json('GET', '/remote-status')).json;

  test(
    'share answers the ticket, then 409 until unshared; unshare 409 when not sharing',
    withFake({ scenario: { remote: { ticket: 'tkt-42 ' } } }, async (fake) => {
      assert.deepEqual(await status(fake), { running: false, ticket: null });
      assert.equal((await post(fake, '/remote-unshare')).status, 409);

      const share = await post(fake, '/remote-share');
      assert.equal(share.status, 200);
      assert.equal(share.body, 'tkt-42 ');
      assert.deepEqual(await status(fake), { running: true, ticket: 'tkt-42 ' });
      assert.equal((await post(fake, '/remote-share')).status, 409);

      assert.equal((await post(fake, '/remote-unshare')).status, 200);
      assert.deepEqual(await status(fake), { running: false, ticket: null });
      assert.equal((await post(fake, '/remote-unshare')).status, 409);

      assert.deepEqual((await fake.state()).remote, { running: false, ticket: 'tkt-42 ', shareCalls: 2, unshareCalls: 3 });
    }),
  );

  test(
    'a scenario may start out sharing',
    withFake({ scenario: { remote: { running: true } } }, async (fake) => {
      const s = await status(fake);
      assert.equal(s.running, true);
      assert.ok(s.ticket.length > 0);
      assert.equal((await post(fake, '/remote-share')).status, 409);
    }),
  );
});
