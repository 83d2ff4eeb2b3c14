// Control paths, the request log, CORS, body limits and kept-alive connections.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LIMIT_MS, sleep, startFake, tempDir } from './harness.mjs';

const ORIGIN = 'vemlo://localhost';

// Raw socket, so the test sees the answer even to a body it never finished sending.
function rawExchange(port, head, bodyChunks = []) {
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1');
    let got = '';
    s.on('data', (d) => (got += d));
    s.on('error', () => {});
    s.setTimeout(5000, () => {
      s.destroy();
      reject(new Error(`no answer; got ${JSON.stringify(got)}`));
    });
    s.write(head);
    for (const c of bodyChunks) s.write(c);
    // The fake closes or we stop once the first answer has fully arrived.
    const timer = setInterval(() => {
      if (/\r\n\r\n/.test(got) && /content-length: (\d+)/i.test(got)) {
        const len = Number(/content-length: (\d+)/i.exec(got)[1]);
        if (Buffer.byteLength(got.split('\r\n\r\n').slice(1).join('\r\n\r\n')) >= len) {
          clearInterval(timer);
          s.end();
        }
      }
    }, 10);
    s.on('close', () => {
      clearInterval(timer);
      resolve(got);
    });
  });
}

// The idle-gap test runs beside the rest of the file so it costs no suite time.
describe('fake-vemlo control', { concurrency: true, timeout: LIMIT_MS }, () => {
  test('a kept-alive connection is reused after an idle gap longer than a watch tick', async () => {
    const own = await startFake();
    try {
      const first = await own.request('GET', '/');
      await sleep(5500);
      const second = await own.request('GET', '/');
      assert.equal(second.status, 200);
      assert.equal(second.socket, first.socket, 'the second request went over a new connection');
    } finally {
      await own.stop();
    }
  });

  // Its tests share one fake and its log, so they run one at a time.
  describe('with a shared fake', { concurrency: false }, () => {
    let fake;
    let logFile;
    before(async () => {
      logFile = join(tempDir(), 'requests.jsonl');
      fake = await startFake({ args: ['--log', logFile] });
    });
    after(() => fake.stop());

    describe('scenario control', () => {
      test('PUT and POST replace the scenario, filling defaults; GET reads it back', async () => {
        for (const method of ['PUT', 'POST']) {
          const put = await fake.json(method, '/__fake/scenario', { version: '2.0.0', server: { startDelayMs: 10 } });
          assert.equal(put.status, 200);
          const { json } = await fake.json('GET', '/__fake/scenario');
          assert.deepEqual(json, put.json);
          assert.equal(json.version, '2.0.0');
          assert.equal(json.server.startDelayMs, 10);
          assert.equal(json.server.startStatus, 200, 'unnamed settings keep their defaults');
          assert.equal(json.up, true);
        }
      });

      test('PATCH merges objects deeply; arrays and null replace', async () => {
        await fake.scenario({ config: { model: { current: 'a' }, llama: { ctx: 1, batch: 2 } } });
        const { json } = await fake.patch({ config: { llama: { batch: 9 }, data: null }, sessions: [] });
        assert.deepEqual(json.config, { model: { current: 'a' }, llama: { ctx: 1, batch: 9 }, data: null });
        assert.deepEqual(json.sessions, []);
        assert.deepEqual((await fake.json('GET', '/config')).json, json.config);
      });

      test('a bad scenario is refused with the reason and changes nothing', async () => {
        await fake.scenario({ version: 'kept' });
        const bad = [
          ['PUT', 'not json'],
          ['PUT', '[1]'],
          ['PUT', '{"verison": "typo"}'],
          ['PUT', '{"server": {"startDelayMs": -1}}'],
          ['PUT', '{"paths": {"/": {"stauts": 200}}}'],
          ['PUT', '{"paths": {"nope": {}}}'],
          ['PUT', '{"paths": {"/": {"headers": {"x-a": "line\\nbreak"}}}}'],
          ['PUT', '{"login": {"end": "sometimes"}}'],
          ['PUT', '{"devices": {"linkd": []}}'],
          ['PUT', '{"devices": {"id": "z6MkNoDid"}}'],
          ['PUT', '{"devices": {"createStatus": 409}}'],
          ['PUT', '{"devices": {"linked": {"user_id": "did:key:x"}}}'],
          ['PUT', '{"devices": {"autoJoinMs": -1}}'],
          ['PATCH', '{"devices": {"network": "on"}}'],
          ['PATCH', '{"up": "yes"}'],
          ['PATCH', '7'],
        ];
        for (const [method, body] of bad) {
          const r = await fake.request(method, '/__fake/scenario', { body });
          assert.equal(r.status, 400, `${method} ${body}`);
          assert.ok(JSON.parse(r.body).error.length > 0);
        }
        assert.equal((await fake.request('GET', '/')).body, 'kept');
      });

      test('unknown control paths and methods are refused', async () => {
        assert.equal((await fake.request('GET', '/__fake/nothing')).status, 404);
        const r = await fake.request('DELETE', '/__fake/scenario');
        assert.equal(r.status, 405);
        assert.match(r.headers.allow, /PATCH/);
      });
    });

    describe('request log', () => {
      test('records each daemon request in order with its fields; control paths stay out', async () => {
        await fake.scenario({ paths: { '/config': { close: true } } });
        await fake.json('DELETE', '/__fake/log');
        assert.deepEqual(await fake.log(), []);
        await fake.request('GET', '/?probe=1');
        await fake.request('POST', '/remote-share', { headers: { 'content-type': 'application/json' } });
        await fake.request('GET', '/config');
        await fake.request('POST', '/missing', { body: 'héllo', headers: { 'content-type': 'text/plain' } });
        const log = await fake.log();
        assert.deepEqual(
          log.map(({ method, path, contentType, body, status }) => ({ method, path, contentType, body, status })),
          [
            { method: 'GET', path: '/?probe=1', contentType: null, body: '', status: 200 },
            { method: 'POST', path: '/remote-share', contentType: 'application/json', body: '', status: 200 },
            { method: 'GET', path: '/config', contentType: null, body: '', status: null },
            { method: 'POST', path: '/missing', contentType: 'text/plain', body: 'héllo', status: 404 },
          ],
        );
        for (let i = 1; i < log.length; i++) assert.ok(log[i].t > log[i - 1].t, 't rises');
        assert.ok(log.every((e) => typeof e.t === 'number' && e.t > 0));
      });

      test('t reflects when requests arrived', async () => {
        await fake.json('DELETE', '/__fake/log');
        await fake.request('GET', '/');
        await sleep(300);
        await fake.request('GET', '/');
        const [a, b] = await fake.log();
        assert.ok(b.t - a.t >= 290, `gap ${b.t - a.t}`);
      });

      test('the log file gets one JSON line per answered request while running', async () => {
        await fake.scenario({});
        await fake.request('GET', '/v1/kestrun/session/list?marker=file-test');
        const lines = readFileSync(logFile, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
        const last = lines.at(-1);
        assert.equal(last.path, '/v1/kestrun/session/list?marker=file-test');
        assert.equal(last.status, 200);
        assert.deepEqual(Object.keys(last), ['t', 'method', 'path', 'contentType', 'body', 'status']);
        // Clearing the in-memory log leaves the file alone.
        await fake.json('DELETE', '/__fake/log');
        assert.ok(readFileSync(logFile, 'utf8').includes('marker=file-test'));
      });
    });

    describe('CORS', () => {
      test('the app origin gets Access-Control-Allow-Origin; others get none', async () => {
        await fake.scenario({});
        const mine = await fake.request('GET', '/', { headers: { origin: ORIGIN } });
        assert.equal(mine.headers['access-control-allow-origin'], ORIGIN);
        for (const origin of ['http://evil.example', 'vemlo://localhost.evil', 'null']) {
          const other = await fake.request('GET', '/', { headers: { origin } });
          assert.equal(other.status, 200);
          assert.equal(other.headers['access-control-allow-origin'], undefined, origin);
        }
      });

      test('preflights are answered for the app origin only', async () => {
        const headers = { origin: ORIGIN, 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' };
        const ok = await fake.request('OPTIONS', '/v1/kestrun/server/start', { headers });
        assert.equal(ok.status, 204);
        assert.equal(ok.headers['access-control-allow-origin'], ORIGIN);
        assert.deepEqual(ok.headers['access-control-allow-methods'].split(', ').sort(), ['DELETE', 'GET', 'PATCH', 'POST', 'PUT']);
        assert.match(ok.headers['access-control-allow-headers'], /content-type/i);

        const other = await fake.request('OPTIONS', '/v1/kestrun/server/start', { headers: { ...headers, origin: 'http://evil.example' } });
        assert.equal(other.headers['access-control-allow-origin'], undefined);
        assert.equal(other.headers['access-control-allow-methods'], undefined);
        assert.equal((await fake.state()).server.startCalls, 0, 'a preflight does not start anything');
      });

      test('--origin sets the allowed origin', async () => {
        const other = await startFake({ args: ['--origin', 'http://127.0.0.1:5173'] });
        try {
          const r = await other.request('GET', '/', { headers: { origin: 'http://127.0.0.1:5173' } });
          assert.equal(r.headers['access-control-allow-origin'], 'http://127.0.0.1:5173');
          const old = await other.request('GET', '/', { headers: { origin: ORIGIN } });
          assert.equal(old.headers['access-control-allow-origin'], undefined);
        } finally {
          await other.stop();
        }
      });
    });

    describe('request bodies', () => {
      const LIMIT = 1024 * 1024;

      test('a declared body over 1 MiB is refused with 413 before it is sent', async () => {
        await fake.json('DELETE', '/__fake/log');
        const got = await rawExchange(fake.port, `POST /remote-share HTTP/1.1\r\nhost: x\r\ncontent-length: ${LIMIT + 1}\r\n\r\n`);
        assert.match(got, /^HTTP\/1\.1 413 /);
        const [entry] = await fake.log();
        assert.equal(entry.status, 413);
        assert.equal(entry.body, '');
        assert.equal((await fake.state()).remote.running, false);
      });

      test('a chunked body past 1 MiB is refused; exactly 1 MiB is taken', async () => {
        const chunk = (n) => `${n.toString(16)}\r\n${'a'.repeat(n)}\r\n`;
        const head = 'PUT /__fake/scenario HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n';
        const over = await rawExchange(fake.port, head, [chunk(LIMIT), chunk(1), '0\r\n\r\n']);
        assert.match(over, /^HTTP\/1\.1 413 /);

        // The same size, at the limit, reaches the control path (which then refuses it as not JSON).
        const at = await rawExchange(fake.port, head, [chunk(LIMIT), '0\r\n\r\n']);
        assert.match(at, /^HTTP\/1\.1 400 /);
      });
    });

  });
});
