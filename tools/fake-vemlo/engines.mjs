// The inference engines: the computer's GPUs, the engine that runs models, and the
// engine download, which goes on in the background (downloading, unpacking, checking)
// and is told to the engine download streams. The scenario's `engine` bag picks a GPU
// preset; the members it leaves out follow the preset.

const GIB = 2 ** 30;
const TICK_MS = 250;
const SHARE_PER_SEC = 0.04;
export const ENGINE_FAILURE = 'The download was interrupted. Check your connection and try again.';

const NOT_HERE = {
  cuda: 'Needs an NVIDIA GPU',
  vulkan: 'Not available on macOS',
  metal: 'Needs a Mac with Apple silicon',
};

function engines({ nvidia, apple }) {
  const list = [
    { engine: 'cuda-13', label: 'CUDA 13', download: 412_316_860 },
    { engine: 'cuda-12', label: 'CUDA 12', download: 389_021_696 },
    { engine: 'vulkan', label: 'Vulkan', download: 38_797_312 },
    { engine: 'cpu', label: 'CPU', download: 0 },
    { engine: 'metal', label: 'Metal', download: 0 },
  ];
  for (const e of list) {
    if (e.engine.startsWith('cuda') && !nvidia) e.unavailable = NOT_HERE.cuda;
    if (e.engine === 'vulkan' && apple) e.unavailable = NOT_HERE.vulkan;
    if (e.engine === 'metal' && !apple) e.unavailable = NOT_HERE.metal;
  }
  return list;
}

export const PRESETS = {
  nvidia: {
    gpus: [{ name: 'NVIDIA GeForce RTX 4070', vendor: 'nvidia', vram: 12 * GIB, compute_capability: '8.9' }],
    nvidia_driver: '570.133.07',
    auto: 'cuda-13',
    installed: { engine: 'cuda-13' },
    engines: engines({ nvidia: true }),
  },
  other: {
    gpus: [{ name: 'AMD Radeon RX 7600', vendor: 'amd', vram: 8 * GIB }],
    nvidia_driver: null,
    auto: 'vulkan',
    installed: { engine: 'vulkan' },
    engines: engines({}),
  },
  none: {
    gpus: [],
    nvidia_driver: null,
    auto: 'cpu',
    installed: null,
    engines: engines({}),
  },
  apple: {
    gpus: [{ name: 'Apple M3 Pro', vendor: 'apple', vram: 18 * GIB }],
    nvidia_driver: null,
    auto: 'metal',
    installed: null,
    engines: engines({ apple: true }),
  },
};

// Members left out of the bag are read from the preset (`engine` from `auto`).
const FROM_PRESET = ['gpus', 'nvidia_driver', 'auto', 'installed', 'engines', 'engine'];

export const ENGINE_DEFAULTS = {
  gpu: 'nvidia',
  pick: 'auto',
  override: null,
  llama_cpp: 'b6123',
  bytesPerSec: null,
  unpackMs: 1500,
  checkMs: 1000,
  failAtPercent: null,
};

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isDelay = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;

export function checkEngine(bag, errors) {
  for (const k of Object.keys(bag)) {
    if (!(k in ENGINE_DEFAULTS) && !FROM_PRESET.includes(k)) errors.push(`unknown member "engine.${k}"`);
  }
  if ('gpu' in bag && !(bag.gpu in PRESETS)) errors.push('"engine.gpu" must be "nvidia", "other", "none" or "apple"');
  // Lists pass unchecked inside, so a test can hand the page broken GPUs or engines.
  for (const k of ['gpus', 'engines']) if (k in bag && !Array.isArray(bag[k])) errors.push(`"engine.${k}" must be an array`);
  for (const k of ['engine', 'pick', 'auto', 'llama_cpp']) if (k in bag && typeof bag[k] !== 'string') errors.push(`"engine.${k}" must be a string`);
  for (const k of ['nvidia_driver', 'override']) {
    if (k in bag && !(bag[k] === null || typeof bag[k] === 'string')) errors.push(`"engine.${k}" must be null or a string`);
  }
  if ('installed' in bag && !(bag.installed === null || isObject(bag.installed))) errors.push('"engine.installed" must be null or an object');
  if ('bytesPerSec' in bag && !(bag.bytesPerSec === null || (isDelay(bag.bytesPerSec) && bag.bytesPerSec > 0))) {
    errors.push('"engine.bytesPerSec" must be null or a number > 0');
  }
  for (const k of ['unpackMs', 'checkMs']) if (k in bag && !isDelay(bag[k])) errors.push(`"engine.${k}" must be a number >= 0`);
  if ('failAtPercent' in bag && !(bag.failAtPercent === null || (isDelay(bag.failAtPercent) && bag.failAtPercent <= 100))) {
    errors.push('"engine.failAtPercent" must be null or a number from 0 to 100');
  }
}

// The bag with every preset member filled in.
export function resolveEngine(bag) {
  const preset = PRESETS[bag.gpu];
  const out = { ...bag };
  for (const k of ['gpus', 'nvidia_driver', 'auto', 'installed', 'engines']) if (!(k in bag)) out[k] = structuredClone(preset[k]);
  if (!('engine' in bag)) out.engine = out.auto;
  return out;
}

const BUSY = ['downloading', 'unpacking', 'checking'];
export const isBusy = (d) => BUSY.includes(d.state);

export class EngineShelf {
  // `settings()` answers the resolved engine bag as it stands now; `tell(state)` reaches
  // every open engine download stream.
  constructor(settings, tell) {
    this.settings = settings;
    this.tell = tell;
    this.timer = null;
  }

  seed() {
    this.stop();
    const s = this.settings();
    this.engine = s.engine;
    this.pick = s.pick;
    this.installed = structuredClone(s.installed);
    this.download = { engine: s.engine, state: 'none' };
    this.calls = { select: 0, download: 0, pause: 0, delete: 0 };
  }

  stop() {
    clearInterval(this.timer);
    clearTimeout(this.later);
    this.timer = null;
    this.later = null;
  }

  find(id) {
    return this.settings().engines.find((e) => isObject(e) && e.engine === id) ?? null;
  }

  sizeOf(id) {
    const size = this.find(id)?.download;
    return typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : 0;
  }

  needsDownload() {
    return this.sizeOf(this.engine) > 0 && this.installed?.engine !== this.engine;
  }

  status() {
    const s = this.settings();
    return {
      gpus: s.gpus,
      nvidia_driver: s.nvidia_driver,
      engine: this.engine,
      pick: this.pick,
      auto: s.auto,
      needs_download: this.needsDownload(),
      installed: this.installed,
      engines: s.engines,
      download: this.publicState(),
      override: s.override,
      llama_cpp: s.llama_cpp,
    };
  }

  publicState() {
    const { at, rate, ...d } = this.download;
    if (d.state === 'downloading') d.bytes_per_sec = rate;
    return d;
  }

  select(id) {
    this.calls.select++;
    if (isBusy(this.download)) return { refused: [409, 'an engine download is running'] };
    const s = this.settings();
    const want = id === 'auto' ? s.auto : id;
    const found = this.find(want);
    if (!found) return { refused: [400, `unknown engine ${want}`] };
    if (typeof found.unavailable === 'string') return { refused: [409, found.unavailable] };
    this.engine = want;
    this.pick = id === 'auto' ? 'auto' : want;
    if (!['downloading', 'paused'].includes(this.download.state)) this.download = { engine: want, state: 'none' };
    return this.status();
  }

  // Downloads the selected engine, or continues its paused download.
  start() {
    this.calls.download++;
    if (isBusy(this.download)) return this.publicState();
    const total = this.sizeOf(this.engine);
    if (!this.needsDownload()) return { refused: [409, 'the selected engine needs no download'] };
    const d = this.download;
    const done = d.engine === this.engine && ['paused', 'failed'].includes(d.state) ? d.done : 0;
    this.download = { engine: this.engine, state: 'downloading', done, total, rate: this.rate(total), at: performance.now() };
    this.timer = setInterval(() => this.tick(), TICK_MS);
    this.timer.unref?.();
    return this.announce();
  }

  pause() {
    this.calls.pause++;
    if (this.download.state !== 'downloading') return { refused: [409, 'no engine download to pause'] };
    this.step(performance.now());
    if (this.download.state === 'downloading') {
      this.stop();
      this.download.state = 'paused';
      this.announce();
    }
    return this.publicState();
  }

  remove() {
    this.calls.delete++;
    if (isBusy(this.download)) return { refused: [409, 'an engine download is running'] };
    if (!this.installed) return { refused: [404, 'no engine is installed'] };
    const freed = this.sizeOf(this.installed.engine);
    this.installed = null;
    if (this.download.state === 'done') this.download = { engine: this.engine, state: 'none' };
    return { freed };
  }

  rate(total) {
    const { bytesPerSec } = this.settings();
    return bytesPerSec ?? Math.max(1, Math.round(total * SHARE_PER_SEC));
  }

  tick() {
    this.step(performance.now());
    this.announce();
  }

  step(t) {
    const d = this.download;
    if (d.state !== 'downloading') return;
    d.rate = this.rate(d.total);
    let bytes = Math.min(Math.round((d.rate * Math.max(0, t - d.at)) / 1000), d.total - d.done);
    d.at = t;
    const { failAtPercent, unpackMs, checkMs } = this.settings();
    const failAt = failAtPercent === null ? null : Math.floor((d.total * failAtPercent) / 100);
    if (failAt !== null && d.done + bytes >= failAt) bytes = Math.max(0, failAt - d.done);
    d.done += bytes;
    if (failAt !== null && d.done >= failAt && d.done < d.total) {
      this.stop();
      d.state = 'failed';
      d.reason = ENGINE_FAILURE;
    } else if (d.done >= d.total) {
      this.stop();
      d.state = 'unpacking';
      this.after(unpackMs, () => {
        d.state = 'checking';
        this.announce();
        this.after(checkMs, () => {
          d.state = 'done';
          this.installed = { engine: d.engine };
          this.announce();
        });
      });
    }
  }

  after(ms, fn) {
    const d = this.download;
    this.later = setTimeout(() => {
      if (this.download === d) fn();
    }, ms);
    this.later.unref?.();
  }

  announce() {
    const state = this.publicState();
    this.tell(state);
    return state;
  }

  snapshot() {
    return { engine: this.engine, pick: this.pick, installed: this.installed, download: this.publicState(), calls: { ...this.calls } };
  }
}
