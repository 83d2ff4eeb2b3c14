// Paths under "/__fake/" that steer the fake and read what it saw. They are never
// part of the daemon: not logged, not overridable, and they answer while it is "down".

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

const CONTROL = {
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
