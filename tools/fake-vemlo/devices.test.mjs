// Linked devices, the device network and linking codes: the refusals as tables, two
// fakes linking and syncing end to end, the one-fake stand-ins for the other device,
// and linking codes kept out of the request log.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { decodeCode, encodeCode, isDid } from './devices.mjs';
import { redactBody, REDACTED } from './log.mjs';
import { LIMIT_MS, sleep, startFake, tempDir } from './harness.mjs';

const A_ID = 'did:key:z6MkAliceLaptop000000000000000000000000000001';
const B_ID = 'did:key:z6MkBobDesk00000000000000000000000000000000002';
const C_ID = 'did:key:z6MkCarolPhone0000000000000000000000000000003';

const account = (id, nickname) => ({ account: { id, nickname }, devices: { syncMs: 0 } });
const post = (fake, path, body = {}) => fake.json('POST', `/v1/kestrun/${path}`, body);
const linked = async (fake) => (await post(fake, 'peers/list-linked-devices')).json.data;
const invite = async (fake, aud, name = null) =>
  (await post(fake, 'authz/create-token', { aud_did: aud, capability: { type: 'all' }, aud_nickname: name })).json;

// The joining side's two steps, as the page makes them.
async function joinWith(fake, code, name = null) {
  const added = await post(fake, 'authz/add-token', { delegated_token: code, issuer_nickname: name });
  if (added.status !== 200) return added;
  return post(fake, 'net/link-device', { token: code });
}

describe('names and codes', () => {
  test('a DID is "did:", a method and an id', () => {
    const cases = [
      ['did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK', true],
      ['did:plc:ewvi7nxzyoun6zhxrhs64oiz', true],
      ['did:web:example.com', true],
      ['did:key:', false],
      ['did::abc', false],
      ['did:KEY:abc', false],
      ['z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK', false],
      ['DID:key:abc', false],
      ['did:key:abc def', false],
      ['https://evil.example/did:key:abc', false],
      ['', false],
      [null, false],
    ];
    for (const [text, want] of cases) assert.equal(isDid(text), want, JSON.stringify(text));
  });

  test('a code decodes only whole, with both ids, a secret and at most a port', () => {
    const good = { iss: B_ID, aud: A_ID, cap: { type: 'all' }, at: 4242, key: 'k'.repeat(43) };
    assert.deepEqual(decodeCode(encodeCode(good)), good);
    // Wrapped over lines when copied, it still reads.
    const wrapped = encodeCode(good).replace(/(.{40})/g, '$1\n');
    assert.deepEqual(decodeCode(wrapped), good);
    const bad = [
      ['a host in place of the port', { ...good, at: 'evil.example:80' }],
      ['a port out of range', { ...good, at: 70000 }],
      ['no audience', { ...good, aud: undefined }],
      ['an issuer that is no DID', { ...good, iss: 'bob' }],
      ['a short secret', { ...good, key: 'short' }],
    ];
    for (const [what, payload] of bad) assert.equal(decodeCode(encodeCode(payload)), null, what);
    for (const text of ['', 'not a code!', 'eyJ', Buffer.from('[1,2,3]').toString('base64url').repeat(4), null]) {
      assert.equal(decodeCode(text), null, JSON.stringify(text));
    }
  });

  test('the request log blanks linking codes out', () => {
    const cases = [
      ['/v1/kestrun/net/link-device', '{"token":"SECRET"}', `{"token":"${REDACTED}"}`],
      ['/v1/kestrun/authz/add-token', '{"delegated_token":"SECRET","issuer_nickname":"Desk"}', `{"delegated_token":"${REDACTED}","issuer_nickname":"Desk"}`],
      ['/v1/kestrun/authz/add-token', 'SECRET not json', REDACTED],
      ['/v1/kestrun/authz/add-token', '', ''],
      ['/v1/kestrun/other', '{"nested":[{"token":"SECRET"}]}', `{"nested":[{"token":"${REDACTED}"}]}`],
      // Bodies without a secret are logged byte for byte.
      ['/v1/kestrun/authz/create-token', '{ "aud_did": "did:key:z" }', '{ "aud_did": "did:key:z" }'],
      ['/v1/kestrun/session/chat', 'not json', 'not json'],
    ];
    for (const [path, body, want] of cases) assert.equal(redactBody(path, body), want, `${path} ${body}`);
  });
});

describe('one device', { timeout: LIMIT_MS }, () => {
  let fake;
  before(async () => {
    fake = await startFake();
  });
  after(() => fake.stop());
  const use = async (scenario) => assert.equal((await fake.scenario(scenario)).status, 200);

  test('a new install has no account; creating one gives the scenario\'s id, and 409 after', async () => {
    await use({ devices: { id: A_ID, createStatus: 201 } });
    assert.equal((await fake.json('GET', '/v1/kestrun/account/status')).status, 404);
    const made = await post(fake, 'account/create', { nickname: ' 🦊 Ada ' });
    assert.equal(made.status, 201);
    assert.deepEqual(made.json.data, { id: A_ID, nickname: '🦊 Ada' });
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/account/status')).json.data, made.json.data);
    assert.equal((await post(fake, 'account/create', { nickname: 'Bob' })).status, 409);
  });

  test('the first-run scenario file is a new install with nothing downloaded', async () => {
    const file = new URL('./scenarios/first-run.json', import.meta.url);
    await use(JSON.parse(readFileSync(file, 'utf8')));
    assert.equal((await fake.json('GET', '/v1/kestrun/account/status')).status, 404);
    assert.deepEqual((await fake.json('GET', '/v1/kestrun/session/list')).json.data, []);
    const { models } = (await fake.json('GET', '/v1/kestrun/model/status')).json.data;
    assert.ok(models.length > 0);
    assert.ok(models.every((m) => m.download.state === 'none' && !m.current));
    assert.equal(models.filter((m) => m.default).length, 1);
    const engine = (await fake.json('GET', '/v1/kestrun/engine/status')).json.data;
    assert.equal(engine.installed, null);
    assert.equal(engine.needs_download, true);
  });

  test('the root answers the version as plain text, to the page too', async () => {
    await use({ version: '1.4.0-beta.2\n' });
    const r = await fake.request('GET', '/', { headers: { origin: 'vemlo://localhost' } });
    assert.equal(r.status, 200);
    assert.equal(r.body, '1.4.0-beta.2\n');
    assert.match(r.headers['content-type'], /^text\/plain/);
    assert.equal(r.headers['access-control-allow-origin'], 'vemlo://localhost');
  });

  test('sign-out forgets the identity, also when nobody was signed in', async () => {
    await use({ atproto: { handle: 'ada.example.com', did: 'did:plc:ada' } });
    assert.equal((await fake.json('GET', '/v1/kestrun/atproto/status')).status, 200);
    const out = await post(fake, 'atproto/logout');
    assert.equal(out.status, 200);
    assert.equal((await fake.json('GET', '/v1/kestrun/atproto/status')).status, 404);
    assert.equal((await post(fake, 'atproto/logout')).status, 200);
    assert.equal((await fake.state()).logouts, 2);
  });

  test('the linked list is served as seeded, broken entries included, and acted on by id', async () => {
    const seeded = [
      { user_id: B_ID, username: 'Desk' },
      null,
      { user_id: B_ID, username: 'Desk again' },
      { user_id: 42, username: ['x'] },
      { user_id: C_ID, username: null },
    ];
    await use({ ...account(A_ID, 'ada'), devices: { linked: seeded } });
    assert.deepEqual(await linked(fake), seeded);

    const renamed = await post(fake, 'peers/update-peer', { user_did: B_ID, username: '  Work desk ' });
    assert.deepEqual(renamed.json.data, { user_id: B_ID, username: 'Work desk' });
    // Blanks only: the device loses its name.
    assert.deepEqual((await post(fake, 'peers/update-peer', { user_did: C_ID, username: '   ' })).json.data, { user_id: C_ID, username: null });
    const list = await linked(fake);
    assert.deepEqual(list.filter((d) => d?.user_id === B_ID).map((d) => d.username), ['Work desk', 'Work desk']);

    assert.deepEqual((await post(fake, 'peers/revoke', { peer_did: B_ID })).json.data, { peer_did: B_ID });
    assert.deepEqual(await linked(fake), [null, { user_id: 42, username: ['x'] }, { user_id: C_ID, username: null }]);
  });

  test('device paths refuse what they cannot act on', async () => {
    await use({ ...account(A_ID, 'ada'), devices: { linked: [{ user_id: B_ID, username: null }] } });
    const cases = [
      ['peers/update-peer', { username: 'x' }, 400, 'user_did is required'],
      ['peers/update-peer', { user_did: B_ID }, 400, 'username is required'],
      ['peers/update-peer', { user_did: B_ID, username: 7 }, 400, 'username must be text or null'],
      ['peers/update-peer', { user_did: C_ID, username: 'x' }, 404, 'no linked device with that ID'],
      ['peers/revoke', {}, 400, 'peer_did is required'],
      ['peers/revoke', { peer_did: C_ID }, 404, 'no linked device with that ID'],
      ['net/sync-with-device', {}, 400, 'handle is required'],
      ['net/sync-with-device', { handle: C_ID }, 404, 'no linked device with that ID'],
      ['authz/create-token', { capability: { type: 'all' } }, 400, 'aud_did is required'],
      ['authz/create-token', { aud_did: 'z6MkNotADid', capability: { type: 'all' } }, 400, 'aud_did is not a DID'],
      ['authz/create-token', { aud_did: 'did:key:', capability: { type: 'all' } }, 400, 'aud_did is not a DID'],
      ['authz/create-token', { aud_did: A_ID, capability: { type: 'all' } }, 400, "that is this device's own ID"],
      ['authz/create-token', { aud_did: C_ID }, 400, 'capability is required'],
      ['authz/create-token', { aud_did: C_ID, capability: { type: 'read' } }, 400, 'unknown capability read'],
      ['authz/add-token', {}, 400, 'delegated_token is required'],
      ['authz/add-token', { delegated_token: 'hello there' }, 400, 'this is not a linking code'],
      ['net/link-device', {}, 400, 'token is required'],
      ['net/link-device', { token: 'hello there' }, 404, 'add the linking code first'],
    ];
    for (const [path, body, status, reason] of cases) {
      const r = await post(fake, path, body);
      assert.deepEqual([r.status, r.json], [status, { reason }], `${path} ${JSON.stringify(body)}`);
    }
    assert.equal((await fake.state()).devices.codes.issued, 0, 'no code made for a refused request');
  });

  test('without an account nothing links', async () => {
    await use({});
    for (const path of ['authz/create-token', 'authz/add-token', 'net/link-device']) {
      const r = await post(fake, path, { aud_did: C_ID, capability: { type: 'all' }, delegated_token: 'x', token: 'x' });
      assert.deepEqual([r.status, r.json.reason], [409, 'this device has no account yet'], path);
    }
  });

  test('the network: off from the scenario, on by request, and linking and syncing need it', async () => {
    await use({ ...account(A_ID, 'ada'), devices: { network: false, linked: [{ user_id: B_ID, username: null }] } });
    assert.deepEqual((await post(fake, 'net/status')).json.data, { is_network_running: false });
    assert.deepEqual((await post(fake, 'net/sync-with-device', { handle: B_ID })).json, { reason: 'the network is not running' });
    const code = (await fake.json('POST', '/__fake/linking-code', { did: C_ID })).json.code;
    assert.equal((await post(fake, 'authz/add-token', { delegated_token: code })).status, 200);
    assert.deepEqual((await post(fake, 'net/link-device', { token: code })).json, { reason: 'the network is not running' });
    assert.deepEqual((await post(fake, 'net/start-network')).json.data, { is_network_running: true });
    assert.deepEqual((await post(fake, 'net/status')).json.data, { is_network_running: true });
    assert.equal((await post(fake, 'net/link-device', { token: code })).status, 200);
    // A patch turns it off again.
    await fake.patch({ devices: { network: false } });
    assert.deepEqual((await post(fake, 'net/status')).json.data, { is_network_running: false });
  });

  test('the join side: a code from a device that is not a fake links this one to it', async () => {
    await use(account(A_ID, 'ada'));
    const { code } = (await fake.json('POST', '/__fake/linking-code', { did: C_ID })).json;
    const added = await post(fake, 'authz/add-token', { delegated_token: `  ${code}\n`, issuer_nickname: 'Phone' });
    assert.deepEqual(added.json.data, { issuer_did: C_ID });
    const done = await post(fake, 'net/link-device', { token: code });
    assert.deepEqual(done.json.data, { user_id: C_ID, username: 'Phone' });
    assert.deepEqual(await linked(fake), [{ user_id: C_ID, username: 'Phone' }]);
    // Good once.
    assert.equal((await joinWith(fake, code, 'Phone')).status, 400);
    // A sync with a device that is no fake just takes its time.
    assert.deepEqual((await post(fake, 'net/sync-with-device', { handle: C_ID })).json.data, { sent: 0, received: 0 });
    // A code made up to look like one, for this device but with no fake behind it, is refused.
    const forged = encodeCode({ iss: C_ID, aud: A_ID, cap: { type: 'all' }, at: null, key: 'f'.repeat(43) });
    assert.deepEqual((await post(fake, 'authz/add-token', { delegated_token: forged })).json, { reason: 'this is not a linking code' });
  });

  test('the invite side: the device joins through the control path, once', async () => {
    await use(account(B_ID, 'bob'));
    const { token } = (await invite(fake, ` ${A_ID} `, ' Laptop ')).data;
    assert.equal(decodeCode(token).aud, A_ID);
    assert.deepEqual(await linked(fake), []);
    const joined = await fake.json('POST', '/__fake/join', { code: token });
    assert.deepEqual([joined.status, joined.json], [200, { did: A_ID }]);
    assert.deepEqual(await linked(fake), [{ user_id: A_ID, username: 'Laptop' }]);
    assert.deepEqual((await fake.json('POST', '/__fake/join', { code: token })).json, { error: 'this linking code was used already' });
    assert.deepEqual((await fake.state()).devices.codes, { issued: 1, used: 1, held: 0 });
  });

  test('the invite side: with autoJoinMs the device joins by itself', async () => {
    await use({ ...account(B_ID, 'bob'), devices: { autoJoinMs: 300 } });
    await invite(fake, A_ID, null);
    assert.deepEqual(await linked(fake), []);
    let list = [];
    for (let i = 0; i < 50 && list.length === 0; i++) {
      await sleep(100);
      list = await linked(fake);
    }
    assert.deepEqual(list, [{ user_id: A_ID, username: null }]);
  });

  test('every code is different', async () => {
    await use(account(B_ID, 'bob'));
    const codes = new Set();
    for (let i = 0; i < 5; i++) codes.add((await invite(fake, A_ID)).data.token);
    assert.equal(codes.size, 5);
  });
});

describe('two devices', { timeout: LIMIT_MS }, () => {
  // A is the device being added, B the one set up already; C a third.
  let a, b, c, aLog;
  before(async () => {
    aLog = join(tempDir(), 'a.jsonl');
    [a, b, c] = await Promise.all([startFake({ args: ['--log', aLog] }), startFake(), startFake()]);
  });
  after(() => Promise.all([a, b, c].map((f) => f.stop())));

  const fresh = async () => {
    await a.scenario({
      ...account(A_ID, 'ada'),
      sessions: [{ id: 'a-1', name: 'From the laptop', created_at: 1718500000000, chats: [{ id: 'x1', role: 'user', content: 'hi', parent_chat_id: null }] }],
    });
    await b.scenario({
      ...account(B_ID, 'bob'),
      sessions: [
        { id: 'b-2', name: 'Newest on the desk', created_at: 1718600000000 },
        { id: 'b-1', name: 'Oldest on the desk', created_at: 1718000000000, chats: [{ id: 'y1', role: 'user', content: 'yo', parent_chat_id: null }] },
      ],
    });
    await c.scenario(account(C_ID, 'carol'));
  };

  test('a device invited on one fake shows up there once the other joins, and each names the other', async () => {
    await fresh();
    const { token } = (await invite(b, A_ID, 'Laptop')).data;
    assert.deepEqual(await linked(b), []);
    const done = await joinWith(a, token, 'Desk');
    assert.deepEqual([done.status, done.json], [200, { data: { user_id: B_ID, username: 'Desk' } }]);
    assert.deepEqual(await linked(a), [{ user_id: B_ID, username: 'Desk' }]);
    assert.deepEqual(await linked(b), [{ user_id: A_ID, username: 'Laptop' }]);
    // The same code cannot link again.
    const again = await joinWith(a, token, 'Desk');
    assert.deepEqual([again.status, again.json], [410, { reason: 'this linking code was used already' }]);
  });

  test('syncing swaps the chats each side lacks, with their entries, newest first', async () => {
    await fresh();
    await joinWith(a, (await invite(b, A_ID)).data.token);
    const synced = await post(a, 'net/sync-with-device', { handle: B_ID });
    assert.deepEqual(synced.json.data, { sent: 1, received: 2 });
    const ids = async (f) => (await f.json('GET', '/v1/kestrun/session/list')).json.data.map((s) => s.id);
    assert.deepEqual(await ids(a), ['b-2', 'a-1', 'b-1']);
    assert.deepEqual(await ids(b), ['b-2', 'a-1', 'b-1']);
    const chats = (await a.json('GET', '/v1/kestrun/session/b-1/chats')).json.data.chats;
    assert.deepEqual(chats.map((x) => x.content), ['yo']);
    // Nothing left to swap, from either side.
    assert.deepEqual((await post(b, 'net/sync-with-device', { handle: A_ID })).json.data, { sent: 0, received: 0 });
  });

  test('a code for one device does not link another, nor a made-up one', async () => {
    await fresh();
    const { token } = (await invite(b, A_ID)).data;
    // C holds A's code.
    assert.deepEqual((await post(c, 'authz/add-token', { delegated_token: token })).json, { reason: 'this linking code is for another device' });
    // A code naming B's port and A but with a secret B never made.
    const forged = encodeCode({ ...decodeCode(token), key: 'z'.repeat(43) });
    const r = await joinWith(a, forged);
    assert.deepEqual([r.status, r.json], [404, { reason: 'unknown linking code' }]);
    // Nor can C claim to be A at B's door with it.
    const claim = await c.json('POST', '/__fake/peer/sync', { did: A_ID, key: decodeCode(token).key, sessions: [] });
    assert.equal(claim.status, 403);
    assert.deepEqual(await linked(b), []);
  });

  test('an inviter out of reach fails the link and links nothing', async () => {
    await fresh();
    const { token } = (await invite(b, A_ID)).data;
    await b.patch({ devices: { network: false } });
    const r = await joinWith(a, token);
    assert.deepEqual([r.status, r.json], [502, { reason: "can't reach the other device" }]);
    assert.deepEqual(await linked(a), []);
    assert.deepEqual(await linked(b), []);
    // Back on, the code still works: it was never used.
    await b.patch({ devices: { network: true } });
    assert.equal((await post(a, 'net/link-device', { token })).status, 200);
    assert.deepEqual(await linked(b), [{ user_id: A_ID, username: null }]);
  });

  test('a device that was unlinked on the other side cannot sync with it', async () => {
    await fresh();
    await joinWith(a, (await invite(b, A_ID)).data.token);
    await post(b, 'peers/revoke', { peer_did: A_ID });
    const r = await post(a, 'net/sync-with-device', { handle: B_ID });
    assert.deepEqual([r.status, r.json], [502, { reason: 'the other device refused the sync' }]);
    assert.equal((await b.json('GET', '/v1/kestrun/session/list')).json.data.length, 2, 'B took nothing');
  });

  test('linking codes never reach the request log', async () => {
    await fresh();
    const { token } = (await invite(b, A_ID)).data;
    await joinWith(a, token, 'Desk');
    const key = decodeCode(token).key;
    const file = readFileSync(aLog, 'utf8');
    const memory = JSON.stringify(await a.log());
    const state = JSON.stringify([await a.state(), await b.state()]);
    for (const text of [file, memory, state]) {
      assert.ok(!text.includes(token) && !text.includes(key));
    }
    assert.ok(memory.includes(`{\\"token\\":\\"${REDACTED}\\"}`), 'the link request is logged, blanked');
  });
});
