// The daemon's paths as a default scenario and small fixtures answer them, "down",
// and per-path overrides.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LIMIT_MS, startFake } from './harness.mjs';

let fake;
before(async () => {
  fake = await startFake();
});
after(() => fake.stop());

// Each test sets the scenario it needs; state and overrides start afresh.
const use = async (scenario) => assert.equal((await fake.scenario(scenario)).status, 200);

describe('default scenario: a healthy daemon', { timeout: LIMIT_MS }, () => {
  const cases = [
    ['GET', '/', 200, '0.9.0'],
    ['GET', '/v1/kestrun/server/ping', 503, { reason: 'the model server is not running' }],
    ['GET', '/v1/kestrun/account/status', 404, { reason: 'no account' }],
    ['GET', '/v1/kestrun/atproto/status', 404, { reason: 'not signed in' }],
    ['GET', '/remote-status', 200, { running: false, ticket: null }],
    ['GET', '/v1/kestrun/nothing/here', 404, { reason: 'not found' }],
    ['GET', '/nothing', 404, 'Not Found'],
    ['GET', '/v1/kestrun/server/start', 405, { reason: 'method not allowed' }],
    ['DELETE', '/', 405, 'Method Not Allowed'],
  ];
  for (const [method, path, status, body] of cases) {
    test(`${method} ${path} answers ${status}`, async () => {
      await use({});
      const r = await fake.request(method, path);
      assert.equal(r.status, status);
      if (typeof body === 'string') assert.equal(r.body, body);
      else assert.deepEqual(JSON.parse(r.body), body);
    });
  }

  test('405 names the allowed method', async () => {
    const r = await fake.request('GET', '/v1/kestrun/server/start');
    assert.equal(r.headers.allow, 'POST');
  });

  test('"/config" carries the model, llama settings and data folder', async () => {
    await use({});
    const { status, json } = await fake.json('GET', '/config');
    assert.equal(status, 200);
    assert.equal(typeof json.model.current, 'string');
    assert.ok(json.model.current.length > 0);
    assert.equal(json.llama.gpu_layers, -1);
    assert.equal(typeof json.data.path, 'string');
    assert.deepEqual(Object.keys(json), ['model', 'llama', 'data']);
  });

  test('sessions list is enveloped with id, name and created_at', async () => {
    await use({});
    const { json } = await fake.json('GET', '/v1/kestrun/session/list');
    assert.ok(Array.isArray(json.data) && json.data.length >= 2);
    for (const s of json.data) {
      assert.deepEqual(Object.keys(s), ['id', 'name', 'created_at']);
      assert.ok(Number.isInteger(s.created_at));
    }
  });
});

describe('scenario data', { timeout: LIMIT_MS }, () => {
  test('the version text is served byte for byte', async () => {
    await use({ version: ' 1.2.3-rc1\n' });
    assert.equal((await fake.request('GET', '/')).body, ' 1.2.3-rc1\n');
    await use({ version: '' });
    const r = await fake.request('GET', '/');
    assert.equal(r.status, 200);
    assert.equal(r.body, '');
  });

  test('"/config" is replaced whole, or served as text that is not JSON', async () => {
    await use({ config: { model: { current: '' } } });
    assert.deepEqual((await fake.json('GET', '/config')).json, { model: { current: '' } });
    await use({ config: '{"model": {' });
    assert.equal((await fake.request('GET', '/config')).body, '{"model": {');
  });

  test('account and AT Protocol identity answer their data once present', async () => {
    const atproto = { handle: 'ada.example.com', did: 'did:plc:abc123' };
    await use({ account: { id: 'did:key:z6Mk', nickname: 'Ada' }, atproto });
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/account/status')).json, { data: { id: 'did:key:z6Mk', nickname: 'Ada' } });
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/atproto/status')).json, { data: atproto });
  });

  test('account/create makes the one local account; a second or a blank nickname is refused', async () => {
    await use({});
    const made = await fake.json('POST', '/v1/kestrun/account/create', { nickname: '  Ada ' });
    assert.deepEqual(made.json, { data: { id: 'did:key:z6MkFakeVemlo', nickname: 'Ada' } });
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/account/status')).json, made.json);
    assert.equal((await fake.json('POST', '/v1/kestrun/account/create', { nickname: 'Bob' })).status, 409);
    await use({});
    for (const body of [{}, { nickname: '   ' }, { nickname: 7 }]) {
      assert.equal((await fake.json('POST', '/v1/kestrun/account/create', body)).status, 400, JSON.stringify(body));
    }
    assert.equal((await fake.json('GET', '/v1/kestrun/account/status')).status, 404);
  });

  test('sessions are passed through as given, malformed elements included', async () => {
    // What a hostile daemon may list: repeated ids, null and number entries, fields of other types.
    const sessions = [
      { id: '', name: 'x', created_at: 1.5 }, 'junk', null, 7, { id: 's1', name: 'A', created_at: 1 },
      { id: 's1', name: 'again', created_at: 2 }, { id: 3, name: ['n'], created_at: '4' }, { name: 'no id' },
    ];
    await use({ sessions });
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/session/list')).json, { data: sessions });
  });
});

describe('down', { timeout: LIMIT_MS }, () => {
  const daemonPaths = [
    ['GET', '/'],
    ['GET', '/config'],
    ['GET', '/v1/kestrun/server/ping'],
    ['POST', '/v1/kestrun/server/start'],
    ['POST', '/remote-share'],
    ['POST', '/shutdown'],
    ['GET', '/no/such/path'],
    ['OPTIONS', '/'],
  ];

  test('every daemon path drops the connection without an answer; control paths still answer', async () => {
    await use({ up: false });
    for (const [method, path] of daemonPaths) {
      const r = await fake.request(method, path, { headers: { origin: 'vemlo://localhost' } });
      assert.ok(r.error, `${method} ${path} answered ${r.status}`);
    }
    const state = await fake.state();
    assert.equal(state.server.startCalls, 0, 'a dropped start must not reach the model server');
    assert.equal(state.remote.running, false);
    const log = await fake.log();
    assert.ok(log.slice(-daemonPaths.length).every((e) => e.status === null));
  });

  test('coming back up answers again', async () => {
    await use({ up: false });
    assert.ok((await fake.request('GET', '/')).error);
    await fake.patch({ up: true });
    assert.equal((await fake.request('GET', '/')).status, 200);
  });
});

describe('per-path overrides', { timeout: LIMIT_MS }, () => {
  test('status, JSON body and headers replace the answer', async () => {
    await use({ paths: { '/v1/kestrun/account/status': { status: 500, body: { reason: 'db locked' }, headers: { 'x-fake': 'yes' } } } });
    const r = await fake.request('GET', '/v1/kestrun/account/status');
    assert.equal(r.status, 500);
    assert.deepEqual(JSON.parse(r.body), { reason: 'db locked' });
    assert.equal(r.headers['x-fake'], 'yes');
    assert.equal(r.headers['content-type'], 'application/json');
  });

  test('a string body goes out as it is; bodyBase64 carries any bytes', async () => {
    await use({ paths: { '/': { body: ' 9.9\n' }, '/config': { bodyBase64: Buffer.from([0xff, 0xfe, 0x41]).toString('base64') } } });
    const v = await fake.request('GET', '/');
    assert.equal(v.status, 200);
    assert.equal(v.body, ' 9.9\n');
    const c = await fake.request('GET', '/config');
    assert.deepEqual([...c.bytes], [0xff, 0xfe, 0x41]);
  });

  test('"METHOD /path" wins over "/path"; other methods keep the plain key', async () => {
    await use({ paths: { '/remote-share': { status: 500 }, 'POST /remote-share': { status: 502 } } });
    assert.equal((await fake.request('POST', '/remote-share')).status, 502);
    assert.equal((await fake.request('GET', '/remote-share')).status, 500);
  });

  test('the query does not take part in matching, but is logged', async () => {
    await use({ paths: { '/v1/kestrun/session/list': { status: 503 } } });
    await fake.json('DELETE', '/__fake/log');
    assert.equal((await fake.request('GET', '/v1/kestrun/session/list?limit=5')).status, 503);
    assert.equal((await fake.log())[0].path, '/v1/kestrun/session/list?limit=5');
  });

  test('a list answers in turn and its last answer repeats', async () => {
    await use({ paths: { 'GET /v1/kestrun/atproto/status': [{ status: 500 }, { close: true }, { status: 404 }] } });
    const got = [];
    for (let i = 0; i < 4; i++) {
      const r = await fake.request('GET', '/v1/kestrun/atproto/status');
      got.push(r.error ? 'dropped' : r.status);
    }
    assert.deepEqual(got, [500, 'dropped', 404, 404]);
  });

  test('headers or a delay alone keep the built-in answer', async () => {
    await use({ paths: { '/': { headers: { 'x-build': '42' }, delayMs: 300 } } });
    const t0 = performance.now();
    const r = await fake.request('GET', '/');
    assert.ok(performance.now() - t0 >= 290, 'the delay is the feature under test');
    assert.equal(r.body, '0.9.0');
    assert.equal(r.headers['x-build'], '42');
  });

  test('an answer replaced by an override leaves the daemon state alone', async () => {
    await use({ paths: { 'POST /remote-share': { status: 500 }, 'POST /v1/kestrun/server/start': { status: 503 } } });
    assert.equal((await fake.request('POST', '/remote-share')).status, 500);
    assert.equal((await fake.request('POST', '/v1/kestrun/server/start')).status, 503);
    assert.equal((await fake.request('GET', '/v1/kestrun/server/ping')).status, 503);
    assert.deepEqual((await fake.json('GET', '/remote-status')).json, { running: false, ticket: null });
  });

  test('"hang" never answers and "close" drops the connection', async () => {
    await use({ paths: { '/': { hang: true }, '/config': { close: true } } });
    const hung = await fake.request('GET', '/', { timeoutMs: 400, agent: false });
    assert.match(hung.error?.message ?? '', /timed out/);
    const closed = await fake.request('GET', '/config', { agent: false });
    assert.ok(closed.error);
    assert.doesNotMatch(closed.error.message, /timed out/);
    const log = await fake.log();
    assert.deepEqual(log.slice(-2).map((e) => [e.path, e.status]), [['/', null], ['/config', null]]);
  });

  test('null removes an override', async () => {
    await use({ paths: { '/': { status: 500 } } });
    await fake.patch({ paths: { '/': null } });
    assert.equal((await fake.request('GET', '/')).status, 200);
  });
});
