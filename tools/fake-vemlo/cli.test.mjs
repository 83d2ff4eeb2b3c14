// The command line: usage, settings from flags and environment, start-up failures,
// and the ways the program ends.

import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { once } from 'node:events';
import { describe, test } from 'node:test';
import { freePort, LIMIT_MS, request, run, startFake, tempDir } from './harness.mjs';

const USAGE = /^usage: fake-vemlo daemon start \[--port N\]/m;

// Each case runs its own process; they need not wait for each other.
describe('usage', { concurrency: true, timeout: LIMIT_MS }, () => {
  const bad = [
    [],
    ['daemon'],
    ['daemon', 'stop'],
    ['start'],
    ['--help'],
    ['daemon', 'start', '--bogus'],
    ['daemon', 'start', '--port'],
    ['daemon', 'start', '--port', '70000'],
    ['daemon', 'start', '--port', '12ab'],
    ['daemon', 'start', '--host', '0.0.0.0'],
    ['daemon', 'start', '--host', '192.168.1.5'],
    ['daemon', 'start', '--origin='],
    ['daemon', 'start', '--log='],
  ];
  for (const args of bad) {
    test(`"${args.join(' ')}" prints usage and exits 2`, async () => {
      const r = await run(args);
      assert.equal(r.code, 2);
      assert.match(r.stderr, USAGE);
      assert.equal(r.stdout, '');
    });
  }

  test('a bad FAKE_VEMLO_PORT is a usage error too', async () => {
    const r = await run(['daemon', 'start'], { env: { FAKE_VEMLO_PORT: 'http' } });
    assert.equal(r.code, 2);
    assert.match(r.stderr, /bad port http/);
  });
});

describe('start-up failures', { concurrency: true, timeout: LIMIT_MS }, () => {
  test('a taken port gives one clear line and exit 1', async () => {
    const holder = net.createServer();
    holder.listen(0, '127.0.0.1');
    await once(holder, 'listening');
    const { port } = holder.address();
    try {
      const r = await run(['daemon', 'start', '--port', String(port)]);
      assert.equal(r.code, 1);
      assert.equal(r.stderr, `fake-vemlo: port ${port} on 127.0.0.1 is already in use\n`);
      assert.equal(r.stdout, '');
    } finally {
      holder.close();
    }
  });

  test('a scenario file that is missing, not JSON or not a scenario stops the start with exit 1', async () => {
    const dir = tempDir();
    const files = {
      missing: [join(dir, 'nope.json'), /cannot read scenario/],
      broken: [join(dir, 'broken.json'), /is not JSON/],
      typo: [join(dir, 'typo.json'), /unknown member "sesions"/],
    };
    writeFileSync(files.broken[0], '{"up": tru');
    writeFileSync(files.typo[0], '{"sesions": []}');
    for (const [name, [file, message]] of Object.entries(files)) {
      const r = await run(['daemon', 'start', '--port', '0', '--scenario', file]);
      assert.equal(r.code, 1, name);
      assert.match(r.stderr, message, name);
    }
  });
});

describe('settings', { concurrency: true, timeout: LIMIT_MS }, () => {
  test('the environment supplies port, scenario, log, pid file and origin', async () => {
    const dir = tempDir();
    const port = await freePort();
    const scenario = join(dir, 'env.json');
    writeFileSync(scenario, JSON.stringify({ version: 'from-env' }));
    const env = {
      FAKE_VEMLO_PORT: String(port),
      FAKE_VEMLO_SCENARIO: scenario,
      FAKE_VEMLO_LOG: join(dir, 'env.log'),
      FAKE_VEMLO_PID_FILE: join(dir, 'env.pid'),
      FAKE_VEMLO_ORIGIN: 'http://localhost:4173',
    };
    const fake = await startFake({ env });
    try {
      assert.equal(fake.port, port);
      const r = await fake.request('GET', '/', { headers: { origin: 'http://localhost:4173' } });
      assert.equal(r.body, 'from-env');
      assert.equal(r.headers['access-control-allow-origin'], 'http://localhost:4173');
      assert.equal(readFileSync(env.FAKE_VEMLO_PID_FILE, 'utf8'), `${fake.child.pid}\n`);
      assert.match(readFileSync(env.FAKE_VEMLO_LOG, 'utf8'), /"path":"\/"/);
    } finally {
      await fake.stop();
    }
  });

  test('flags win over the environment', async () => {
    const dir = tempDir();
    const fromEnv = join(dir, 'env.json');
    const fromFlag = join(dir, 'flag.json');
    writeFileSync(fromEnv, JSON.stringify({ version: 'env' }));
    writeFileSync(fromFlag, JSON.stringify({ version: 'flag' }));
    const fake = await startFake({
      env: { FAKE_VEMLO_PORT: '1', FAKE_VEMLO_SCENARIO: fromEnv, FAKE_VEMLO_ORIGIN: 'http://env' },
      args: ['--port=0', '--scenario', fromFlag, '--origin', 'http://flag'],
    });
    try {
      const r = await fake.request('GET', '/', { headers: { origin: 'http://flag' } });
      assert.equal(r.body, 'flag');
      assert.equal(r.headers['access-control-allow-origin'], 'http://flag');
    } finally {
      await fake.stop();
    }
  });
});

test('the README example scenario starts and answers as documented', { timeout: LIMIT_MS }, async () => {
  const readme = readFileSync(new URL('./README.md', import.meta.url), 'utf8');
  const example = JSON.parse(/```json\n([\s\S]*?)```/.exec(readme)[1]);
  const fake = await startFake({ scenario: example });
  try {
    assert.equal((await fake.request('GET', '/')).body, ' 1.4.0\n');
    const statuses = [];
    for (let i = 0; i < 5; i++) {
      const r = await fake.request('GET', '/v1/kestrun/atproto/status');
      statuses.push(r.error ? 'dropped' : r.status);
    }
    assert.deepEqual(statuses, [500, 500, 'dropped', 404, 404]);
    assert.equal((await fake.request('POST', '/remote-share')).body, 'ticket-abc');
  } finally {
    await fake.stop();
  }
});

describe('ending', { concurrency: true, timeout: LIMIT_MS }, () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} ends it with exit 0 and removes the pid file`, async () => {
      const pidFile = join(tempDir(), 'fake.pid');
      const fake = await startFake({ args: ['--pid-file', pidFile] });
      // A hanging request must not hold the exit up.
      await fake.scenario({ paths: { '/': { hang: true } } });
      const hanging = request(fake.port, 'GET', '/', { agent: false });
      assert.ok(existsSync(pidFile));
      fake.child.kill(signal);
      assert.deepEqual(await fake.exited, { code: 0, signal: null });
      assert.ok((await hanging).error);
      assert.equal(existsSync(pidFile), false);
      assert.equal(fake.stdout(), '');
    });
  }

  test('POST /shutdown answers 200, is logged, then the program exits 0', async () => {
    const logFile = join(tempDir(), 'shutdown.log');
    const fake = await startFake({ args: ['--log', logFile] });
    const r = await fake.request('POST', '/shutdown', { headers: { 'content-type': 'application/json' } });
    assert.equal(r.status, 200);
    assert.deepEqual(await fake.exited, { code: 0, signal: null });
    const last = JSON.parse(readFileSync(logFile, 'utf8').trimEnd().split('\n').at(-1));
    assert.deepEqual([last.method, last.path, last.status], ['POST', '/shutdown', 200]);
    assert.equal(fake.stdout(), '');
  });

  test('/shutdown while down is dropped and the program stays', async () => {
    const fake = await startFake({ scenario: { up: false } });
    try {
      assert.ok((await fake.request('POST', '/shutdown')).error);
      assert.equal((await fake.request('GET', '/__fake/state')).status, 200);
    } finally {
      await fake.stop();
    }
  });
});
