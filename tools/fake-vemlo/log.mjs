// The request log: what the app asked of the daemon, in arrival order, so tests can
// check order and spacing of requests. Entries are kept in memory as they arrive
// (status null until answered) and written to the log file once answered, one line
// each, written straight through so a reader never sees half an entry.

import { closeSync, openSync, writeSync } from 'node:fs';

const T0 = process.hrtime.bigint();

export const now = () => Number(process.hrtime.bigint() - T0) / 1e6;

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
