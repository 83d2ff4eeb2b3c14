// The models the daemon offers and their downloads. Downloads advance with real time
// while the fake runs, so a page sees a believable pace, a rate and a time left; each
// change is told to the model event streams. The scenario's `models` bag seeds the
// list; its pace, verify time and failure point are read live, so a patch takes
// effect on the next step of a download already running.

const GB = 1_000_000_000;
// A few events a second per download, as the daemon sends them.
export const TICK_MS = 250;
// Without a set pace a download moves this share of its size each second.
const SHARE_PER_SEC = 0.04;
// Pace for a download whose size is not known.
const UNKNOWN_SIZE_RATE = 40_000_000;

const entry = (id, model, label, total, more = {}) => ({
  id,
  model,
  label,
  default: false,
  current: false,
  download: { state: 'none' },
  total,
  on_disk: 0,
  ...more,
});

export const DEFAULT_MODELS = [
  entry('gemma-3-1b', 'ggml-org/gemma-3-1b-it-GGUF:Q4_K_M', 'Gemma 3 1B', 806_058_240),
  entry('qwen3-4b', 'Qwen/Qwen3-4B-GGUF:Q4_K_M', 'Qwen3 4B', 2_497_280_256, {
    default: true,
    current: true,
    download: { state: 'done', done: 2_497_280_256, total: 2_497_280_256 },
    on_disk: 2_497_280_256,
  }),
  entry('llama-3.2-3b', 'bartowski/Llama-3.2-3B-Instruct-GGUF:Q4_K_M', 'Llama 3.2 3B Instruct', 2_019_377_696),
  entry('qwen3-8b', 'Qwen/Qwen3-8B-GGUF:Q4_K_M', 'Qwen3 8B', 5_027_783_488),
  entry('gemma-3-12b', 'ggml-org/gemma-3-12b-it-GGUF:Q4_K_M', 'Gemma 3 12B', 7_300_574_976),
  entry('gpt-oss-20b', 'ggml-org/gpt-oss-20b-GGUF:MXFP4', 'gpt-oss 20B', 12_109_566_560),
];

export const MODELS_DEFAULTS = {
  list: DEFAULT_MODELS,
  freeDisk: 64 * GB,
  bytesPerSec: null,
  verifyMs: 1500,
  failAtPercent: null,
  loadMs: 1500,
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isDelay = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const isBytes = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const isPercent = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0 && v <= 100;

export function checkModels(bag, errors) {
  for (const k of Object.keys(bag)) if (!(k in MODELS_DEFAULTS)) errors.push(`unknown member "models.${k}"`);
  // The entries pass unchecked, so a list can be as broken as a test needs.
  if ('list' in bag && !Array.isArray(bag.list)) errors.push('"models.list" must be an array');
  if ('freeDisk' in bag && !(bag.freeDisk === null || isBytes(bag.freeDisk))) errors.push('"models.freeDisk" must be null or a number >= 0');
  if ('bytesPerSec' in bag && !(bag.bytesPerSec === null || (isBytes(bag.bytesPerSec) && bag.bytesPerSec > 0))) {
    errors.push('"models.bytesPerSec" must be null or a number > 0');
  }
  for (const k of ['verifyMs', 'loadMs']) if (k in bag && !isDelay(bag[k])) errors.push(`"models.${k}" must be a number >= 0`);
  if ('failAtPercent' in bag && !(bag.failAtPercent === null || isPercent(bag.failAtPercent))) {
    errors.push('"models.failAtPercent" must be null or a number from 0 to 100');
  }
}

const sizeOf = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);

// One download state as the daemon writes it: progress members only where they mean something.
function stateOf(d) {
  const out = { state: d.state };
  if (d.state === 'none') return out;
  out.done = d.done;
  if (d.total !== null) out.total = d.total;
  if (d.state === 'downloading') out.bytes_per_sec = d.rate;
  return out;
}

export class ModelShelf {
  // `settings()` answers the scenario's models bag as it stands now; `tell(event)` reaches
  // every open event stream.
  constructor(settings, tell) {
    this.settings = settings;
    this.tell = tell;
    this.timer = null;
    this.verifying = new Set();
  }

  seed() {
    this.stop();
    const { list, freeDisk } = this.settings();
    this.entries = structuredClone(list);
    this.free = freeDisk;
    this.calls = { download: 0, pause: 0, select: 0, delete: 0 };
    // Downloads by model reference: {state, done, total, rate, at}.
    this.downloads = new Map();
    for (const e of this.usable()) {
      const d = isObject(e.download) ? e.download : {};
      const total = sizeOf(e.total);
      const done = sizeOf(d.done) ?? sizeOf(e.on_disk) ?? 0;
      if (d.state === 'downloading') this.begin(e, done);
      else if (d.state === 'verifying') this.verify(e, { state: 'verifying', done, total, rate: 0 });
      else if (d.state === 'paused' || d.state === 'failed') this.downloads.set(e.model, { state: d.state, done, total, rate: 0 });
    }
  }

  stop() {
    clearInterval(this.timer);
    this.timer = null;
    for (const t of this.verifying) clearTimeout(t);
    this.verifying.clear();
  }

  setFree(bytes) {
    this.free = bytes;
  }

  // Entries the daemon can act on: objects with a model reference and no error.
  usable() {
    return this.entries.filter((e) => isObject(e) && typeof e.model === 'string' && !('error' in e));
  }

  find(model) {
    return this.usable().find((e) => e.model === model) ?? null;
  }

  current() {
    return this.usable().find((e) => e.current === true) ?? null;
  }

  // The answer of GET model/status: the entries as seeded, with the live download
  // states, bytes on disk and free space.
  status() {
    return this.entries.map((e) => {
      if (!isObject(e)) return e;
      const out = { ...e, free_disk: this.free };
      const d = typeof e.model === 'string' && !('error' in e) ? this.downloads.get(e.model) : undefined;
      if (d) out.download = stateOf(d);
      return out;
    });
  }

  stateOf(entry) {
    const d = this.downloads.get(entry.model);
    if (d) return { model: entry.model, ...stateOf(d) };
    return { model: entry.model, ...(isObject(entry.download) ? entry.download : { state: 'none' }) };
  }

  isDone(entry) {
    const d = this.downloads.get(entry.model);
    return d ? d.state === 'done' : isObject(entry.download) && entry.download.state === 'done';
  }

  // Starts or continues a download; { refused: [status, reason] } when it cannot.
  download(entry) {
    this.calls.download++;
    const d = this.downloads.get(entry.model);
    if (this.isDone(entry) || d?.state === 'downloading' || d?.state === 'verifying') return this.stateOf(entry);
    const total = sizeOf(entry.total);
    const done = d?.done ?? sizeOf(entry.on_disk) ?? 0;
    if (this.free !== null && total !== null && total - done > this.free) {
      return { refused: [507, 'not enough free disk space for this model'] };
    }
    this.begin(entry, done);
    return this.announce(entry);
  }

  pause(entry) {
    this.calls.pause++;
    const d = this.downloads.get(entry.model);
    if (!d || !['downloading', 'paused', 'verifying'].includes(d.state)) return { refused: [409, 'the model is not downloading'] };
    if (d.state === 'downloading') {
      this.step(entry.model, d, performance.now());
      if (d.state === 'downloading') {
        d.state = 'paused';
        this.announce(entry);
      }
    }
    return this.stateOf(entry);
  }

  // The model chats use from now on; the loaded one changes with it.
  select(entry) {
    this.calls.select++;
    if (!this.isDone(entry)) return { refused: [409, 'the model is not downloaded'] };
    for (const e of this.usable()) e.current = e === entry;
    return { model: entry.model };
  }

  // Removes a model or its partial download; answers {freed, current}.
  remove(entry) {
    this.calls.delete++;
    const d = this.downloads.get(entry.model);
    const onDisk = d ? d.done : this.isDone(entry) ? (sizeOf(entry.on_disk) ?? sizeOf(entry.total) ?? 0) : (sizeOf(entry.on_disk) ?? 0);
    this.downloads.set(entry.model, { state: 'none', done: 0, total: sizeOf(entry.total), rate: 0 });
    entry.on_disk = 0;
    if (this.free !== null) this.free += onDisk;
    if (entry.current === true) {
      entry.current = false;
      const next = [...this.usable()].sort((a, b) => (b.default === true) - (a.default === true)).find((e) => this.isDone(e));
      if (next) next.current = true;
    }
    this.announce(entry);
    return { freed: onDisk, current: this.current()?.model ?? null };
  }

  begin(entry, done) {
    this.downloads.set(entry.model, { state: 'downloading', done, total: sizeOf(entry.total), rate: this.rateFor(entry), at: performance.now() });
    this.timer ??= setInterval(() => this.tick(), TICK_MS);
    this.timer.unref?.();
  }

  rateFor(entry) {
    const { bytesPerSec } = this.settings();
    if (bytesPerSec !== null) return bytesPerSec;
    const total = sizeOf(entry.total);
    return total ? Math.max(1, Math.round(total * SHARE_PER_SEC)) : UNKNOWN_SIZE_RATE;
  }

  tick() {
    const t = performance.now();
    let running = 0;
    for (const [model, d] of this.downloads) {
      if (d.state !== 'downloading') continue;
      this.step(model, d, t);
      this.announce(this.find(model));
      if (d.state === 'downloading') running++;
    }
    if (running === 0) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }

  // Moves one download on to time `t`: the bytes since its last step, bounded by its
  // size, the free space and the failure point.
  step(model, d, t) {
    const entry = this.find(model);
    d.rate = this.rateFor(entry);
    let bytes = Math.round((d.rate * Math.max(0, t - d.at)) / 1000);
    d.at = t;
    if (d.total !== null) bytes = Math.min(bytes, d.total - d.done);
    const { failAtPercent } = this.settings();
    const failAt = failAtPercent !== null && d.total ? Math.floor((d.total * failAtPercent) / 100) : null;
    if (failAt !== null && d.done + bytes >= failAt) bytes = Math.max(0, failAt - d.done);
    let full = false;
    if (this.free !== null && bytes > this.free) {
      bytes = this.free;
      full = true;
    }
    d.done += bytes;
    if (this.free !== null) this.free -= bytes;
    entry.on_disk = d.done;
    if (failAt !== null && d.done >= failAt && d.done < d.total) d.state = 'failed';
    else if (full) d.state = 'failed';
    else if (d.total !== null && d.done >= d.total) this.verify(entry, d);
  }

  verify(entry, d) {
    d.state = 'verifying';
    d.rate = 0;
    this.downloads.set(entry.model, d);
    const timer = setTimeout(() => {
      this.verifying.delete(timer);
      if (d.state !== 'verifying' || this.downloads.get(entry.model) !== d) return;
      d.state = 'done';
      entry.on_disk = d.done;
      this.announce(entry);
    }, this.settings().verifyMs);
    timer.unref?.();
    this.verifying.add(timer);
  }

  announce(entry) {
    const event = this.stateOf(entry);
    this.tell(event);
    return event;
  }

  snapshot() {
    return {
      free_disk: this.free,
      current: this.current()?.model ?? null,
      downloads: [...this.downloads].map(([model, d]) => ({ model, ...stateOf(d) })),
      calls: { ...this.calls },
    };
  }
}
