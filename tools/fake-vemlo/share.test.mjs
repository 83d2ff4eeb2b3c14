// Sharing a chat: the link made for each chat and kind, the refusals, and the
// failures and odd answers a scenario asks for.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, withFake } from './harness.mjs';

const SHARE = '/v1/kestrun/atproto/share-session/';
const ODD_ID = 'a/b?c#d %';
const SIGNED_IN = {
  atproto: { handle: 'ada.example.com', did: 'did:plc:ada' },
  sessions: [
    { id: 'sess-1', name: 'One', created_at: 1 },
    { id: ODD_ID, name: 'Odd', created_at: 2 },
  ],
};

const share = (fake, id, body) => fake.json('POST', SHARE + encodeURIComponent(id), body);

describe('sharing a chat', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'each chat and kind gets one https link, the same on a second share; a private one carries its key',
    withFake({ scenario: SIGNED_IN }, async (fake) => {
      const priv = await share(fake, 'sess-1', { is_private: true });
      assert.equal(priv.status, 200);
      assert.deepEqual(Object.keys(priv.json.data), ['url']);
      const privUrl = new URL(priv.json.data.url);
      assert.equal(privUrl.protocol, 'https:');
      assert.match(privUrl.hash, /^#key=./);

      const pub = await share(fake, 'sess-1', { is_private: false });
      const pubUrl = new URL(pub.json.data.url);
      assert.equal(pubUrl.protocol, 'https:');
      assert.equal(pubUrl.hash, '');
      assert.notEqual(pubUrl.pathname, privUrl.pathname);

      assert.deepEqual((await share(fake, 'sess-1', { is_private: true })).json, priv.json);

      // The id arrives percent-decoded and goes back into the link encoded.
      const odd = await share(fake, ODD_ID, { is_private: false });
      assert.equal(odd.status, 200);
      assert.ok(odd.json.data.url.includes(encodeURIComponent(ODD_ID)), odd.json.data.url);
      assert.equal(new URL(odd.json.data.url).hash, '');

      const { shares } = await fake.state();
      assert.equal(shares.calls, 4);
      assert.deepEqual(shares.links, [
        { session: 'sess-1', isPrivate: true, url: priv.json.data.url },
        { session: 'sess-1', isPrivate: false, url: pub.json.data.url },
        { session: ODD_ID, isPrivate: false, url: odd.json.data.url },
      ]);

      // A new scenario starts sharing afresh.
      await fake.scenario(SIGNED_IN);
      assert.deepEqual((await fake.state()).shares, { calls: 0, links: [] });
    }),
  );

  test(
    'refusals: a bad body, an unknown chat, no identity; nothing is shared',
    withFake({ scenario: SIGNED_IN }, async (fake) => {
      const cases = [
        { body: {}, status: 400, reason: 'is_private is required' },
        { body: { is_private: 'true' }, status: 400, reason: 'is_private is required' },
        { body: { is_private: 1 }, status: 400, reason: 'is_private is required' },
        { body: [true], status: 400, reason: 'is_private is required' },
        { id: 'nope', body: { is_private: true }, status: 404, reason: 'session not found' },
        { id: 'a%2Fb', body: { is_private: true }, status: 404, reason: 'session not found' },
        { signedOut: true, body: { is_private: true }, status: 401, reason: 'not signed in' },
      ];
      for (const c of cases) {
        if (c.signedOut) await fake.patch({ atproto: null });
        const r = await share(fake, c.id ?? 'sess-1', c.body);
        assert.equal(r.status, c.status, JSON.stringify(c));
        assert.deepEqual(r.json, { reason: c.reason }, JSON.stringify(c));
      }
      const broken = await fake.request('POST', SHARE + 'sess-1', { body: '{not json' });
      assert.equal(broken.status, 400);
      assert.deepEqual((await fake.state()).shares, { calls: cases.length + 1, links: [] });
    }),
  );

  test(
    'failures on request: a status with its reason, an answer as it stands, a slow answer',
    withFake({ scenario: SIGNED_IN }, async (fake) => {
      await fake.patch({ share: { status: 502, reason: 'the relay is down' } });
      const failed = await share(fake, 'sess-1', { is_private: true });
      assert.equal(failed.status, 502);
      assert.deepEqual(failed.json, { reason: 'the relay is down' });
      assert.deepEqual((await fake.state()).shares.links, []);

      // Answers a page must not trust, passed through untouched.
      const odd = [{ url: 'javascript:alert(1)' }, { url: 'http://share.example.com/x' }, { url: 7 }, {}, 'text'];
      await fake.patch({ share: { status: 200 } });
      for (const data of odd) {
        // A patch merges objects, so the last answer is cleared first.
        await fake.patch({ share: { data: null } });
        await fake.patch({ share: { data } });
        const r = await share(fake, 'sess-1', { is_private: false });
        assert.equal(r.status, 200);
        assert.deepEqual(r.json, { data }, JSON.stringify(data));
      }
      const links = (await fake.state()).shares.links;
      assert.deepEqual(
        links.map((l) => l.url),
        ['javascript:alert(1)', 'http://share.example.com/x', 7, null, null],
      );

      // A made-up link after answers given outright is still made, not one of theirs.
      await fake.patch({ share: { data: null, delayMs: 300 } });
      const t0 = performance.now();
      const slow = await share(fake, 'sess-1', { is_private: false });
      assert.ok(performance.now() - t0 >= 280, 'answered before the delay');
      assert.match(slow.json.data.url, /^https:\/\/share\.example\.com\/public\/sess-1$/);

      // The path overrides reach the share path like any other.
      await fake.patch({ paths: { [`POST ${SHARE}sess-1`]: { close: true } } });
      assert.ok((await share(fake, 'sess-1', { is_private: true })).error);
    }),
  );

  test(
    'the scenario refuses a malformed share member',
    withFake({}, async (fake) => {
      const cases = [
        [{ share: { status: 'x' } }, '"share.status" must be an integer from 100 to 999'],
        [{ share: { reason: 5 } }, '"share.reason" must be a string'],
        [{ share: { delayMs: -1 } }, '"share.delayMs" must be a number >= 0'],
        [{ share: { url: 'https://x' } }, 'unknown member "share.url"'],
        [{ share: [] }, '"share" must be an object'],
      ];
      for (const [scenario, error] of cases) {
        const r = await fake.scenario(scenario);
        assert.equal(r.status, 400, JSON.stringify(scenario));
        assert.ok(r.json.error.includes(error), `${r.json.error} lacks ${error}`);
      }
      const { json } = await fake.json('GET', '/__fake/scenario');
      assert.deepEqual(json.share, { status: 200, reason: 'could not publish this chat', delayMs: 0, data: null });
    }),
  );
});
