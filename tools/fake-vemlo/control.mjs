// Paths under "/__fake/" that steer the fake and read what it saw. They are never
// part of the daemon: not logged, not overridable, and they answer while it is "down".

import { decodeCode, exportSessions, importSessions, isDid } from './devices.mjs';
import { deepMerge, normalise } from './scenario.mjs';

const json = (status, value) => ({ status, json: value });
const problem = (status, error) => json(status, { error });

function parseBody(body) {
  try {
    return { value: JSON.parse(body) };
  } catch (err) {
    return { error: `the body is not JSON: ${err.message}` };
  }
}

function scenarioReply(errors) {
  return problem(400, errors.join('; '));
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

function objectBody(body) {
  const { value, error } = parseBody(body);
  if (error) return { refusal: problem(400, error) };
  if (!isObject(value)) return { refusal: problem(400, 'the body must be a JSON object') };
  return { value };
}

const ownId = (fake) => (isObject(fake.scenario.account) ? fake.scenario.account.id : null);

// What one fake says to another it is linked with. A fake that is down answers
// nothing a peer could take for its daemon.
function peer(handle) {
  return (fake, body) => {
    if (!fake.scenario.up) return problem(503, 'the daemon is down');
    if (!fake.state.devices.network) return problem(503, 'the network is not running');
    const { value, refusal } = objectBody(body);
    return refusal ?? handle(fake, value);
  };
}

// The invited device joins with the secret of the code this fake made.
const peerLink = peer((fake, { key, did, port }) => {
  if (!isDid(did)) return problem(400, 'did is required');
  if (port !== null && port !== undefined && !(Number.isInteger(port) && port > 0 && port <= 65535)) return problem(400, 'bad port');
  const refused = fake.state.devices.accept(key, did, port ?? null);
  if (refused) return problem(...refused);
  const own = fake.scenario.account;
  return json(200, { did: own?.id ?? null, nickname: own?.nickname ?? null });
});

// A linked device's fake hands over its chats and takes the ones it lacks.
const peerSync = peer((fake, { did, key, sessions }) => {
  if (!fake.state.devices.peerKeyMatches(did, key)) return problem(403, 'not a linked device');
  const took = importSessions(fake.state, sessions);
  return json(200, { took, sessions: exportSessions(fake.state) });
});

const CONTROL = {
  '/__fake/peer/link': { POST: peerLink },
  '/__fake/peer/sync': { POST: peerSync },
  // A linking code from a device that is not a fake, for this device to redeem.
  '/__fake/linking-code': {
    POST: (fake, body) => {
      const { value, refusal } = objectBody(body);
      if (refusal) return refusal;
      if (!isDid(value.did)) return problem(400, 'did must be a DID');
      const own = ownId(fake);
      if (!own) return problem(409, 'this device has no account yet');
      if (value.did === own) return problem(400, "did is this device's own ID");
      return json(200, { code: fake.state.devices.handMake(own, value.did) });
    },
  },
  // The device a code of this fake was made for joins now, as if it had redeemed it.
  '/__fake/join': {
    POST: (fake, body) => {
      const { value, refusal } = objectBody(body);
      if (refusal) return refusal;
      const payload = decodeCode(typeof value.code === 'string' ? value.code.trim() : null);
      if (!payload) return problem(400, 'code is not a linking code');
      const refused = fake.state.devices.accept(payload.key, payload.aud, null);
      return refused ? problem(...refused) : json(200, { did: payload.aud });
    },
  },
  '/__fake/log': {
    GET: (fake) => json(200, fake.log.entries),
    DELETE: (fake) => {
      fake.log.clear();
      return { status: 204 };
    },
  },
  '/__fake/scenario': {
    GET: (fake) => json(200, fake.scenario),
    PUT: (fake, body) => replace(fake, body),
    POST: (fake, body) => replace(fake, body),
    PATCH: (fake, body) => {
      const { value, error } = parseBody(body);
      if (error) return problem(400, error);
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        return problem(400, 'a scenario patch must be a JSON object');
      }
      const { scenario, errors } = normalise(deepMerge(fake.scenario, value));
      if (errors) return scenarioReply(errors);
      fake.scenario = scenario;
      fake.state.follow(value, scenario);
      return json(200, scenario);
    },
  },
  '/__fake/state': {
    GET: (fake) => json(200, fake.state.snapshot()),
  },
};

function replace(fake, body) {
  const { value, error } = parseBody(body);
  if (error) return problem(400, error);
  const { scenario, errors } = normalise(value);
  if (errors) return scenarioReply(errors);
  fake.scenario = scenario;
  fake.state.seed(scenario);
  return json(200, scenario);
}

export function control(fake, method, pathname, body) {
  const methods = CONTROL[pathname];
  if (!methods) return problem(404, `no control path ${pathname}`);
  const handle = methods[method];
  if (!handle) return { ...problem(405, `${method} is not allowed on ${pathname}`), headers: { allow: Object.keys(methods).join(', ') } };
  return handle(fake, body);
}
