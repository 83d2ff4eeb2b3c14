// What the simulated daemon looks like. A scenario is plain JSON so tests can keep
// one small fixture per case; every member is optional and falls back to a
// healthy daemon. Data members (config, sessions, account, atproto, paths) replace
// their default whole, so a test can leave a member out of "/config"; the settings
// bags (server, remote, login, agent, models, engine, devices) are filled member by member.

import { readFileSync } from 'node:fs';
import { validateHeaderName, validateHeaderValue } from 'node:http';
import { checkChaos } from './chaos.mjs';
import { checkDevices, DEVICES_DEFAULTS } from './devices.mjs';
import { checkEngine, ENGINE_DEFAULTS } from './engines.mjs';
import { checkModels, MODELS_DEFAULTS } from './models.mjs';
import { PRESETS } from './replies.mjs';

const DEFAULTS = {
  up: true,
  version: '0.9.0',
  config: {
    // The model in use in the default `models.list`.
    model: { current: 'Qwen/Qwen3-4B-GGUF:Q4_K_M' },
    llama: {
      context_length: 8192,
      gpu_layers: -1,
      offload_kqv: true,
      batch_size: 512,
      mtp: false,
      n_cpu_moe: 0,
      flash_attn: true,
      load_mode: 'auto',
    },
    data: { path: '/tmp/fake-vemlo/data' },
  },
  sessions: [
    { id: 'sess-0003', name: 'Packing list for Lisbon', created_at: 1718200000000 },
    { id: 'sess-0002', name: 'Explain borrow checking', created_at: 1718100000000 },
    { id: 'sess-0001', name: 'Sourdough timings', created_at: 1718000000000 },
  ],
  account: null,
  atproto: null,
  server: {
    running: false,
    startDelayMs: 0,
    startStatus: 200,
    startAnswerDelayMs: 0,
    stopStatus: 200,
    stopAnswerDelayMs: 0,
  },
  remote: { running: false, ticket: 'fake-ticket-0001' },
  // Sharing a chat: the answer of "atproto/share-session/ID"; data null: a link made up.
  share: { status: 200, reason: 'could not publish this chat', delayMs: 0, data: null },
  login: {
    events: [
      { event: 'authorize', data: { url: 'https://example.com/oauth/authorize' } },
      { event: 'signed_in', data: {}, delayMs: 200 },
    ],
    end: 'close',
    adopt: true,
    session: null,
  },
  // null for reply, thinking, tool, events and preset: the generated ones.
  agent: {
    tokenMs: 25,
    preset: null,
    reply: null,
    thinking: null,
    tool: null,
    events: null,
    end: 'close',
    errorText: 'The model ran out of memory',
    repeat: 1,
  },
  // models.mjs and engines.mjs: the models with their downloads, the GPU and engines.
  models: MODELS_DEFAULTS,
  engine: ENGINE_DEFAULTS,
  // devices.mjs: this device's id for an account made at run time, its network and linked devices.
  devices: DEVICES_DEFAULTS,
  // null: a healthy daemon; { seed, weights }: chaos.mjs.
  chaos: null,
  paths: {},
};

const BAGS = ['server', 'remote', 'share', 'login', 'agent', 'models', 'engine', 'devices'];
const AGENT_ENDS = ['close', 'hang', 'drop', 'error', 'stopError'];
const TOOL_KEYS = new Set(['name', 'arguments', 'output', 'isError', 'delayMs']);
const OVERRIDE_KEYS = new Set(['status', 'body', 'bodyBase64', 'headers', 'delayMs', 'hang', 'close']);
const PATH_KEY = /^(?:[A-Z]+ )?\/\S*$/;

export function defaults() {
  return structuredClone(DEFAULTS);
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isDelay = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
// Node refuses to write a status outside 100..999; anything in it may be served.
const isStatus = (v) => Number.isInteger(v) && v >= 100 && v <= 999;

// Objects merge member by member; arrays, scalars and null replace.
export function deepMerge(base, patch) {
  if (!isObject(base) || !isObject(patch)) return structuredClone(patch);
  const out = { ...base };
  for (const [k, v] of Object.entries(patch)) {
    out[k] = k in base ? deepMerge(base[k], v) : structuredClone(v);
  }
  return out;
}

function checkOverride(where, o, errors) {
  if (!isObject(o)) return errors.push(`${where} must be an object`);
  for (const k of Object.keys(o)) if (!OVERRIDE_KEYS.has(k)) errors.push(`${where}.${k} is not an override member`);
  if ('status' in o && !isStatus(o.status)) errors.push(`${where}.status must be an integer from 100 to 999`);
  if ('delayMs' in o && !isDelay(o.delayMs)) errors.push(`${where}.delayMs must be a number >= 0`);
  if ('bodyBase64' in o && typeof o.bodyBase64 !== 'string') errors.push(`${where}.bodyBase64 must be a string`);
  if ('body' in o && 'bodyBase64' in o) errors.push(`${where} has both body and bodyBase64`);
  if ('headers' in o) {
    if (!(isObject(o.headers) && Object.values(o.headers).every((h) => typeof h === 'string'))) {
      errors.push(`${where}.headers must map names to strings`);
    } else {
      // Refused here rather than failing halfway through an answer.
      for (const [name, value] of Object.entries(o.headers)) {
        try {
          validateHeaderName(name);
          validateHeaderValue(name, value);
        } catch {
          errors.push(`${where}.headers has an invalid header ${JSON.stringify(name)}`);
        }
      }
    }
  }
  for (const k of ['hang', 'close']) if (k in o && typeof o[k] !== 'boolean') errors.push(`${where}.${k} must be true or false`);
}

function checkEvents(where, events, errors) {
  if (!Array.isArray(events)) return errors.push(`"${where}" must be an array`);
  events.forEach((e, i) => {
    const at = `${where}[${i}]`;
    if (!isObject(e)) return errors.push(`"${at}" must be an object`);
    if ('event' in e && typeof e.event !== 'string') errors.push(`"${at}.event" must be a string`);
    if ('raw' in e && typeof e.raw !== 'string') errors.push(`"${at}.raw" must be a string`);
    if ('delayMs' in e && !isDelay(e.delayMs)) errors.push(`"${at}.delayMs" must be a number >= 0`);
  });
}

function checkTool(tool, errors) {
  if (!isObject(tool)) return errors.push('"agent.tool" must be null or an object');
  for (const k of Object.keys(tool)) if (!TOOL_KEYS.has(k)) errors.push(`unknown member "agent.tool.${k}"`);
  if (typeof tool.name !== 'string' || tool.name === '') errors.push('"agent.tool.name" must be a non-empty string');
  if ('arguments' in tool && !isObject(tool.arguments)) errors.push('"agent.tool.arguments" must be an object');
  if ('output' in tool && typeof tool.output !== 'string') errors.push('"agent.tool.output" must be a string');
  if ('isError' in tool && typeof tool.isError !== 'boolean') errors.push('"agent.tool.isError" must be true or false');
  if ('delayMs' in tool && !isDelay(tool.delayMs)) errors.push('"agent.tool.delayMs" must be a number >= 0');
}

function check(s) {
  const errors = [];
  if (!isObject(s)) return ['a scenario must be a JSON object'];
  for (const k of Object.keys(s)) if (!(k in DEFAULTS)) errors.push(`unknown member "${k}"`);
  const need = (key, ok, what) => key in s && !ok(s[key]) && errors.push(`"${key}" must be ${what}`);
  need('up', (v) => typeof v === 'boolean', 'true or false');
  need('version', (v) => typeof v === 'string', 'a string');
  need('config', (v) => isObject(v) || typeof v === 'string', 'an object, or a string served as it is');
  need('sessions', Array.isArray, 'an array');
  need('account', (v) => v === null || isObject(v), 'null or an object');
  need('atproto', (v) => v === null || isObject(v), 'null or an object');
  need('paths', isObject, 'an object');
  for (const bag of BAGS) need(bag, isObject, 'an object');
  if (errors.length) return errors;
  if ('chaos' in s) errors.push(...checkChaos(s.chaos));

  const server = s.server ?? {};
  for (const k of Object.keys(server)) if (!(k in DEFAULTS.server)) errors.push(`unknown member "server.${k}"`);
  if ('running' in server && typeof server.running !== 'boolean') errors.push('"server.running" must be true or false');
  for (const k of ['startDelayMs', 'startAnswerDelayMs', 'stopAnswerDelayMs']) {
    if (k in server && !isDelay(server[k])) errors.push(`"server.${k}" must be a number >= 0`);
  }
  for (const k of ['startStatus', 'stopStatus']) {
    if (k in server && !isStatus(server[k])) errors.push(`"server.${k}" must be an integer from 100 to 999`);
  }

  const remote = s.remote ?? {};
  for (const k of Object.keys(remote)) if (!(k in DEFAULTS.remote)) errors.push(`unknown member "remote.${k}"`);
  if ('running' in remote && typeof remote.running !== 'boolean') errors.push('"remote.running" must be true or false');
  if ('ticket' in remote && typeof remote.ticket !== 'string') errors.push('"remote.ticket" must be a string');

  const share = s.share ?? {};
  for (const k of Object.keys(share)) if (!(k in DEFAULTS.share)) errors.push(`unknown member "share.${k}"`);
  if ('status' in share && !isStatus(share.status)) errors.push('"share.status" must be an integer from 100 to 999');
  if ('reason' in share && typeof share.reason !== 'string') errors.push('"share.reason" must be a string');
  if ('delayMs' in share && !isDelay(share.delayMs)) errors.push('"share.delayMs" must be a number >= 0');
  // share.data passes unchecked, so a test can answer a missing, mistyped or unsafe url.

  const login = s.login ?? {};
  for (const k of Object.keys(login)) if (!(k in DEFAULTS.login)) errors.push(`unknown member "login.${k}"`);
  if ('end' in login && !['close', 'hang', 'drop'].includes(login.end)) errors.push('"login.end" must be "close", "hang" or "drop"');
  if ('adopt' in login && typeof login.adopt !== 'boolean') errors.push('"login.adopt" must be true or false');
  if ('session' in login && !(login.session === null || isObject(login.session))) errors.push('"login.session" must be null or an object');
  if ('events' in login) checkEvents('login.events', login.events, errors);

  const agent = s.agent ?? {};
  for (const k of Object.keys(agent)) if (!(k in DEFAULTS.agent)) errors.push(`unknown member "agent.${k}"`);
  if ('tokenMs' in agent && !isDelay(agent.tokenMs)) errors.push('"agent.tokenMs" must be a number >= 0');
  for (const k of ['reply', 'thinking']) {
    if (k in agent && !(agent[k] === null || typeof agent[k] === 'string')) {
      errors.push(`"agent.${k}" must be null or a string`);
    }
  }
  if ('preset' in agent && !(agent.preset === null || PRESETS.includes(agent.preset))) {
    errors.push(`"agent.preset" must be null or one of ${PRESETS.map((p) => `"${p}"`).join(', ')}`);
  }
  if ('errorText' in agent && typeof agent.errorText !== 'string') errors.push('"agent.errorText" must be a string');
  if ('end' in agent && !AGENT_ENDS.includes(agent.end)) {
    errors.push(`"agent.end" must be one of ${AGENT_ENDS.map((e) => `"${e}"`).join(', ')}`);
  }
  if ('repeat' in agent && !(Number.isInteger(agent.repeat) && agent.repeat >= 1)) {
    errors.push('"agent.repeat" must be an integer >= 1');
  }
  if ('events' in agent && agent.events !== null) checkEvents('agent.events', agent.events, errors);
  if ('tool' in agent && agent.tool !== null) checkTool(agent.tool, errors);

  checkModels(s.models ?? {}, errors);
  checkEngine(s.engine ?? {}, errors);
  checkDevices(s.devices ?? {}, errors);

  (s.sessions ?? []).forEach((e, i) => {
    // The entries themselves pass unchecked, so a history can be as broken as a test needs.
    if (isObject(e) && 'chats' in e && !Array.isArray(e.chats)) {
      errors.push(`"sessions[${i}].chats" must be an array`);
    }
  });

  for (const [key, o] of Object.entries(s.paths ?? {})) {
    const where = `paths["${key}"]`;
    if (!PATH_KEY.test(key)) errors.push(`${where}: keys are "/path" or "METHOD /path"`);
    if (o === null) continue;
    if (Array.isArray(o)) {
      if (o.length === 0) errors.push(`${where} is an empty list`);
      o.forEach((one, i) => checkOverride(`${where}[${i}]`, one, errors));
    } else checkOverride(where, o, errors);
  }
  return errors;
}

// Returns { scenario } with defaults filled in, or { errors }.
export function normalise(input) {
  const errors = check(input);
  if (errors.length) return { errors };
  const scenario = { ...defaults(), ...structuredClone(input) };
  for (const bag of BAGS) scenario[bag] = { ...structuredClone(DEFAULTS[bag]), ...structuredClone(input[bag] ?? {}) };
  if (!('events' in (input.login ?? {}))) scenario.login.events = structuredClone(DEFAULTS.login.events);
  return { scenario };
}

export function loadFile(path) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    return { errors: [`cannot read scenario ${path}: ${err.message}`] };
  }
  let json;
  try {
    json = JSON.parse(text);
  } catch (err) {
    return { errors: [`scenario ${path} is not JSON: ${err.message}`] };
  }
  return normalise(json);
}
