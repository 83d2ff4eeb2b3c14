// Test helpers: run fake-vemlo as a child on a port of its own choosing, and talk
// HTTP to it the way the app does (kept-alive connections).

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { once } from 'node:events';

export const BIN = new URL('./fake-vemlo', import.meta.url).pathname;

const made = [];
process.on('exit', () => made.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

export function tempDir() {
  const dir = mkdtempSync(join(tmpdir(), 'fake-vemlo-test-'));
  made.push(dir);
  return dir;
}

// The environment without our own settings, so a developer's shell cannot leak in.
export function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('FAKE_VEMLO_')) delete env[k];
  return { ...env, ...extra };
}

// Runs the program to its end; for command lines that should not start a server.
export function run(args, { env = {}, timeoutMs = 20000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(BIN, args, { env: cleanEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${args.join(' ')} still running after ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    // 'close', not 'exit': only then has all of the child's output been read.
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// A port that was free a moment ago.
export async function freePort() {
  const s = net.createServer();
  s.listen(0, '127.0.0.1');
  await once(s, 'listening');
  const { port } = s.address();
  s.close();
  await once(s, 'close');
  return port;
}

// Every fake still running when the test file ends is killed, so a failed test can
// never leave one behind.
const running = new Set();
process.on('exit', () => running.forEach((child) => child.kill('SIGKILL')));

// Per group of tests: a hang fails the group rather than holding the run forever.
export const LIMIT_MS = 60000;

// Generous: a loaded machine can take seconds to start a Node process.
const START_LIMIT_MS = 20000;
const STOP_LIMIT_MS = 5000;

// Starts `fake-vemlo daemon start`; unless `args` carries its own --port, the fake
// picks a free port and its stderr line tells us which.
export async function startFake({ scenario, args = [], env = {} } = {}) {
  const argv = ['daemon', 'start'];
  if (!args.includes('--port') && !env.FAKE_VEMLO_PORT) argv.push('--port', '0');
  if (scenario !== undefined) {
    const file = join(tempDir(), 'scenario.json');
    writeFileSync(file, JSON.stringify(scenario));
    argv.push('--scenario', file);
  }
  argv.push(...args);
  const child = spawn(BIN, argv, { env: cleanEnv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  running.add(child);
  const exited = new Promise((resolve) =>
    child.on('close', (code, signal) => {
      running.delete(child);
      resolve({ code, signal });
    }),
  );
  let port;
  try {
    port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`fake-vemlo did not start; stderr: ${stderr}`)), START_LIMIT_MS);
      child.stderr.on('data', (d) => {
        stderr += d;
        // Whole line only: a chunk may end in the middle of the port.
        const m = /listening on http:\/\/127\.0\.0\.1:(\d+)\n/.exec(stderr);
        if (m) {
          clearTimeout(timer);
          resolve(Number(m[1]));
        }
      });
      exited.then(({ code }) => {
        clearTimeout(timer);
        reject(new Error(`fake-vemlo exited with ${code}; stderr: ${stderr}`));
      });
    });
  } catch (err) {
    // A child left running here would hold the test process open for good.
    child.kill('SIGKILL');
    await exited;
    throw err;
  }
  const agent = new http.Agent({ keepAlive: true, maxSockets: 4 });
  const fake = {
    port,
    child,
    exited,
    agent,
    stdout: () => stdout,
    stderr: () => stderr,
    request: (method, path, opts = {}) => request(port, method, path, { agent, ...opts }),
    json: async (method, path, body) => {
      const r = await request(port, method, path, { agent, body: body === undefined ? undefined : JSON.stringify(body) });
      return { ...r, json: r.body ? JSON.parse(r.body) : undefined };
    },
    scenario: (body) => fake.json('PUT', '/__fake/scenario', body),
    patch: (body) => fake.json('PATCH', '/__fake/scenario', body),
    state: async () => (await fake.json('GET', '/__fake/state')).json,
    log: async () => (await fake.json('GET', '/__fake/log')).json,
    async stop() {
      agent.destroy();
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const late = setTimeout(() => child.kill('SIGKILL'), STOP_LIMIT_MS);
      const outcome = await exited;
      clearTimeout(late);
      return outcome;
    },
  };
  return fake;
}

// One request; resolves { status, headers, body, socket } or { error } when the
// connection ended without an answer.
export function request(port, method, path, { body, headers = {}, agent, timeoutMs = 5000 } = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const bytes = Buffer.concat(chunks);
        resolve({ status: res.statusCode, headers: res.headers, bytes, body: bytes.toString('utf8'), socket: req.socket });
      });
      res.on('error', (error) => resolve({ error }));
      res.on('aborted', () => resolve({ error: new Error('aborted') }));
    });
    req.setTimeout(timeoutMs, () => req.destroy(new Error('timed out')));
    req.on('error', (error) => resolve({ error }));
    req.end(body);
  });
}

// Opens a request and hands back the response as it streams: chunks arrive in
// `chunks` with the time each came; `ended` settles when the body ends or breaks.
export function openStream(port, method, path, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false }, (res) => {
      const chunks = [];
      let text = '';
      const waiters = [];
      res.setEncoding('utf8');
      res.on('data', (c) => {
        chunks.push({ at: performance.now(), text: c });
        text += c;
        for (const w of waiters.splice(0)) w();
      });
      const ended = new Promise((done) => {
        res.on('end', () => done('end'));
        res.on('aborted', () => done('aborted'));
        res.on('error', () => done('error'));
        req.on('error', () => done('error'));
      });
      resolve({
        status: res.statusCode,
        headers: res.headers,
        chunks,
        text: () => text,
        ended,
        // Resolves once the body so far holds `needle`.
        until: (needle, ms = 5000) =>
          new Promise((ok, fail) => {
            const timer = setTimeout(() => fail(new Error(`no ${JSON.stringify(needle)} in ${JSON.stringify(text)}`)), ms);
            const check = () => (text.includes(needle) ? (clearTimeout(timer), ok()) : waiters.push(check));
            check();
          }),
        close: () => req.destroy(),
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A test body run against a fake of its own, so tests can run side by side.
export function withFake(opts, fn) {
  return async () => {
    const fake = await startFake(opts);
    try {
      await fn(fake);
    } finally {
      await fake.stop();
    }
  };
}
