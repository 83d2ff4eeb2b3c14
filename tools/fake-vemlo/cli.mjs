// Command line of fake-vemlo, so the app, its pages and their tests run without the
// real runtime. Nothing goes to stdout (the app sends our stdout to /dev/null); one
// line on stderr says where we listen, so a test that asked for port 0 learns the port.

import { unlinkSync, writeFileSync } from 'node:fs';
import { isIP } from 'node:net';
import { RequestLog } from './log.mjs';
import { defaults, loadFile } from './scenario.mjs';
import { createFake } from './server.mjs';

const USAGE =
  'usage: fake-vemlo daemon start [--port N] [--host 127.0.0.1] [--scenario FILE] [--log FILE] [--origin ORIGIN] [--pid-file FILE]';
const FLAGS = { '--port': 'port', '--host': 'host', '--scenario': 'scenario', '--log': 'log', '--origin': 'origin', '--pid-file': 'pidFile' };
const ENV = {
  FAKE_VEMLO_PORT: 'port',
  FAKE_VEMLO_SCENARIO: 'scenario',
  FAKE_VEMLO_LOG: 'log',
  FAKE_VEMLO_PID_FILE: 'pidFile',
  FAKE_VEMLO_ORIGIN: 'origin',
};

function usage(problem) {
  if (problem) process.stderr.write(`fake-vemlo: ${problem}\n`);
  process.stderr.write(USAGE + '\n');
  process.exit(2);
}

function fail(problem) {
  process.stderr.write(`fake-vemlo: ${problem}\n`);
  process.exit(1);
}

function parseArgs(argv, env) {
  if (argv[0] !== 'daemon' || argv[1] !== 'start') usage();
  const opts = { port: '1729', host: '127.0.0.1', origin: 'vemlo://localhost' };
  for (const [name, key] of Object.entries(ENV)) if (env[name]) opts[key] = env[name];
  for (let i = 2; i < argv.length; i++) {
    let [flag, value] = argv[i].split(/=(.*)/s, 2);
    if (!(flag in FLAGS)) usage(`unknown argument ${argv[i]}`);
    if (value === undefined) {
      if (i + 1 >= argv.length) usage(`${flag} needs a value`);
      value = argv[++i];
    }
    if (value === '') usage(`${flag} needs a value`);
    opts[FLAGS[flag]] = value;
  }
  if (!/^\d{1,5}$/.test(opts.port) || Number(opts.port) > 65535) usage(`bad port ${opts.port}`);
  opts.port = Number(opts.port);
  if (opts.host === 'localhost') opts.host = '127.0.0.1';
  // The daemon is only ever reached on loopback; never offer the fake to the network.
  const loopback = (isIP(opts.host) === 4 && opts.host.startsWith('127.')) || opts.host === '::1';
  if (!loopback) usage(`--host must be a loopback address, not ${opts.host}`);
  return opts;
}

const opts = parseArgs(process.argv.slice(2), process.env);

let scenario = defaults();
if (opts.scenario) {
  const loaded = loadFile(opts.scenario);
  if (loaded.errors) fail(loaded.errors.join('; '));
  scenario = loaded.scenario;
}

let log;
try {
  log = new RequestLog(opts.log);
} catch (err) {
  fail(`cannot open log ${opts.log}: ${err.message}`);
}

let stopping = false;
function stop(code) {
  if (stopping) return;
  stopping = true;
  server.close();
  server.closeAllConnections();
  if (opts.pidFile) {
    try {
      unlinkSync(opts.pidFile);
    } catch {
      // already gone
    }
  }
  log.close();
  process.exit(code);
}

// The answer to "/shutdown" has gone out; leave a moment for it to reach the client.
const { server } = createFake({ scenario, origin: opts.origin, log, onShutdown: () => setTimeout(() => stop(0), 50) });

server.on('error', (err) => {
  if (err.code === 'EADDRINUSE') fail(`port ${opts.port} on ${opts.host} is already in use`);
  fail(`cannot listen on ${opts.host}:${opts.port}: ${err.message}`);
});

server.listen({ port: opts.port, host: opts.host }, () => {
  const { port } = server.address();
  if (opts.pidFile) {
    try {
      writeFileSync(opts.pidFile, `${process.pid}\n`);
    } catch (err) {
      server.close();
      fail(`cannot write pid file ${opts.pidFile}: ${err.message}`);
    }
  }
  const host = opts.host.includes(':') ? `[${opts.host}]` : opts.host;
  process.stderr.write(`fake-vemlo: listening on http://${host}:${port}\n`);
});

process.on('SIGTERM', () => stop(0));
process.on('SIGINT', () => stop(0));
