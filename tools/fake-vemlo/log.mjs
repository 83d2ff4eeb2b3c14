// The request log: what the app asked of the daemon, in arrival order, so tests can
// check order and spacing of requests. Entries are kept in memory as they arrive
// (status null until answered) and written to the log file once answered, one line
// each, written straight through so a reader never sees half an entry.

import { closeSync, openSync, writeSync } from 'node:fs';

const T0 = process.hrtime.bigint();

export const now = () => Number(process.hrtime.bigint() - T0) / 1e6;

// Linking codes grant a device everything; they never reach the log.
const SECRET_KEYS = new Set(['token', 'delegated_token']);
const SECRET_PATHS = ['/v1/kestrun/authz/', '/v1/kestrun/net/link-device'];
export const REDACTED = '[redacted]';

function redactValue(value) {
  if (Array.isArray(value)) return value.map(redactValue);
  if (value === null || typeof value !== 'object') return value;
  return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, SECRET_KEYS.has(k) ? REDACTED : redactValue(v)]));
}

// The request body as logged: secret members blanked out wherever they are; a body
// that cannot be read as JSON on a path that takes secrets is left out whole.
export function redactBody(pathname, text) {
  if (text === '') return text;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return SECRET_PATHS.some((p) => pathname.startsWith(p)) ? REDACTED : text;
  }
  const hasSecret = JSON.stringify(value) !== JSON.stringify(redactValue(value));
  return hasSecret ? JSON.stringify(redactValue(value)) : text;
}

export class RequestLog {
  constructor(file) {
    this.entries = [];
    this.fd = file ? openSync(file, 'a') : null;
  }

  begin({ t, method, path, contentType }) {
    const entry = { t, method, path, contentType, body: '', status: null };
    this.entries.push(entry);
    return entry;
  }

  // status: the number answered, or null when the request was dropped or left hanging.
  finish(entry, status) {
    if (entry.done) return;
    Object.defineProperty(entry, 'done', { value: true });
    entry.status = status;
    if (this.fd !== null) writeSync(this.fd, JSON.stringify(entry) + '\n');
  }

  clear() {
    const n = this.entries.length;
    this.entries = [];
    return n;
  }

  close() {
    if (this.fd !== null) closeSync(this.fd);
    this.fd = null;
  }
}
