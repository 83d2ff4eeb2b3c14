// The AT Protocol sign-in event stream. Each test has a fake of its own and they
// run side by side, since most of their time is the delays under test.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, openStream, sleep, withFake } from './harness.mjs';

const signIn = (fake, handle = 'ada.example.com') =>
  openStream(fake.port, 'POST', '/v1/kestrun/atproto/login', {
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ user_handle: handle }),
  });

const atprotoStatus = (fake) => fake.json('GET', '/v1/kestrun/atproto/status');
const quickSignIn = [{ event: 'signed_in', data: {} }];

describe('sign-in stream', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'scripted events arrive as they are due, then the stream ends',
    withFake(
      {
        scenario: {
          login: {
            events: [
              { event: 'authorize', data: { url: 'https://pds.example/authorize?x=1' } },
              { event: 'error', data: { reason: 'Denied' }, delayMs: 1000 },
            ],
          },
        },
      },
      async (fake) => {
        const t0 = performance.now();
        const s = await signIn(fake);
        assert.equal(s.status, 200);
        assert.match(s.headers['content-type'], /^text\/event-stream/);
        await s.until('\n\n');
        // The first block comes on its own, not held back for the second.
        assert.equal(s.text(), 'event: authorize\ndata: {"url":"https://pds.example/authorize?x=1"}\n\n');
        assert.equal(await s.ended, 'end');
        assert.ok(performance.now() - t0 >= 990);
        assert.equal(s.text().slice(s.text().indexOf('\n\n') + 2), 'event: error\ndata: {"reason":"Denied"}\n\n');
      },
    ),
  );

  test(
    'raw blocks, blocks without data and string data are written as scripted',
    withFake(
      { scenario: { login: { events: [{ raw: 'event: authorize\r\ndata: {}\r\n\r\n' }, { event: 'signed_in' }, { event: 'note', data: 'plain' }] } } },
      async (fake) => {
        const s = await signIn(fake);
        await s.ended;
        assert.equal(s.text(), 'event: authorize\r\ndata: {}\r\n\r\nevent: signed_in\n\nevent: note\ndata: "plain"\n\n');
      },
    ),
  );

  test(
    '"hang" keeps the stream open after the last event, "drop" breaks it',
    withFake({ scenario: { login: { events: [{ event: 'authorize', data: { url: 'u' } }], end: 'hang' } } }, async (fake) => {
      const hung = await signIn(fake);
      await hung.until('\n\n');
      const outcome = await Promise.race([hung.ended, sleep(400).then(() => 'open')]);
      assert.equal(outcome, 'open');
      hung.close();

      await fake.patch({ login: { end: 'drop' } });
      const dropped = await signIn(fake);
      assert.notEqual(await dropped.ended, 'end');
      assert.equal(dropped.text(), 'event: authorize\ndata: {"url":"u"}\n\n');
    }),
  );

  test(
    '"signed_in" makes the status report the identity',
    withFake({ scenario: { login: { events: quickSignIn } } }, async (fake) => {
      assert.equal((await atprotoStatus(fake)).status, 404);
      const s = await signIn(fake, 'bob.example.com');
      await s.ended;
      assert.match(s.text(), /event: signed_in\n/);
      const { json } = await atprotoStatus(fake);
      assert.equal(json.data.handle, 'bob.example.com');
      assert.match(json.data.did, /^did:plc:[a-z0-9]+$/);
      assert.equal((await fake.state()).logins, 1);
    }),
  );

  test(
    'login.session replaces the identity adopted; adopt false keeps it signed out',
    withFake({}, async (fake) => {
      const session = { handle: 'carol.example.com', did: 'did:web:carol.example.com' };
      await fake.scenario({ login: { session, events: quickSignIn } });
      await (await signIn(fake, 'whoever')).ended;
      assert.deepEqual((await atprotoStatus(fake)).json, { data: session });

      await fake.scenario({ login: { adopt: false, events: quickSignIn } });
      await (await signIn(fake)).ended;
      assert.equal((await atprotoStatus(fake)).status, 404);
    }),
  );

  test(
    'the client leaving mid-script stops it: later events are not acted on',
    withFake(
      { scenario: { login: { events: [{ event: 'authorize', data: { url: 'u' } }, { event: 'signed_in', data: {}, delayMs: 300 }] } } },
      async (fake) => {
        const s = await signIn(fake);
        await s.until('\n\n');
        s.close();
        await sleep(450);
        assert.equal((await atprotoStatus(fake)).status, 404);
      },
    ),
  );

  test(
    'a body without a user_handle string is refused',
    withFake({}, async (fake) => {
      for (const body of ['', '{}', '{"user_handle": 7}', 'not json']) {
        const r = await fake.request('POST', '/v1/kestrun/atproto/login', { body, headers: { 'content-type': 'application/json' } });
        assert.equal(r.status, 400, `body ${JSON.stringify(body)}`);
        assert.deepEqual(JSON.parse(r.body), { reason: 'user_handle is required' });
      }
      assert.equal((await fake.state()).logins, 0);
    }),
  );

  test(
    'the request body is logged',
    withFake({ scenario: { login: { events: quickSignIn } } }, async (fake) => {
      await (await signIn(fake, 'dee.example.com')).ended;
      const [entry] = await fake.log();
      assert.deepEqual(
        { method: entry.method, path: entry.path, contentType: entry.contentType, body: entry.body, status: entry.status },
        {
          method: 'POST',
          path: '/v1/kestrun/atproto/login',
          contentType: 'application/json',
          body: '{"user_handle":"dee.example.com"}',
          status: 200,
        },
      );
    }),
  );
});
