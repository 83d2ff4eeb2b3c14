// The event-stream reader: bytes in, complete blocks out. Chunks may end anywhere (inside a CR LF,
// a UTF-8 character or a field name), so the decoder and the buffer carry what is left over.

export interface StreamEvent {
  event: string;
  data: string;
}

// A block longer than this is dropped whole, so a daemon that never ends a line cannot grow the
// page without bound. Agent messages arrive whole in one block, hence the generous size.
export const MAX_BLOCK = 16 * 1024 * 1024;

const SEPARATOR = /\r?\n\r?\n/g;
// The longest tail that can still turn into a separator once more text arrives.
const SEPARATOR_TAIL = 3;

// The length of the unfinished block: a trailing line break may be the start of its separator, which
// is no part of the block, so a block at the cap is kept wherever its end is cut.
function held(buffer: string): number {
  const tail = /[\r\n]{1,3}$/.exec(buffer);
  return buffer.length - (tail ? tail[0].length : 0);
}

export class EventParser {
  #decoder = new TextDecoder("utf-8");
  #buffer = "";
  #scanned = 0;
  #skipping = false;
  readonly #max: number;

  constructor(max = MAX_BLOCK) {
    this.#max = max;
  }

  /** Text held back until its block ends. */
  get pending(): number {
    return this.#buffer.length;
  }

  /** The events completed by this chunk, in order. */
  push(chunk: Uint8Array): StreamEvent[] {
    this.#buffer += this.#decoder.decode(chunk, { stream: true });
    const events: StreamEvent[] = [];
    for (;;) {
      SEPARATOR.lastIndex = Math.max(0, this.#scanned - SEPARATOR_TAIL);
      const found = SEPARATOR.exec(this.#buffer);
      if (!found) break;
      const block = this.#buffer.slice(0, found.index);
      this.#buffer = this.#buffer.slice(found.index + found[0].length);
      this.#scanned = 0;
      if (this.#skipping || block.length > this.#max) {
        this.#skipping = false;
        continue;
      }
      const event = parseBlock(block);
      if (event) events.push(event);
    }
    if (this.#skipping || held(this.#buffer) > this.#max) {
      // Keep only what may be the start of the over-long block's end.
      this.#skipping = true;
      this.#buffer = this.#buffer.slice(-SEPARATOR_TAIL);
    }
    this.#scanned = this.#buffer.length;
    return events;
  }
}

function parseBlock(block: string): StreamEvent | null {
  let name = "message";
  const data: string[] = [];
  const lines = block.split("\n");
  for (let i = 0; i < lines.length; i++) {
    // A CR ends a line only before an LF; the block's last line lost its LF to the separator.
    const line = i < lines.length - 1 && lines[i].endsWith("\r") ? lines[i].slice(0, -1) : lines[i];
    if (line.startsWith("event:")) name = line.slice(6).trim();
    else if (line.startsWith("data:")) {
      const value = line.slice(5);
      data.push(value.startsWith(" ") ? value.slice(1) : value);
    }
  }
  return data.length > 0 ? { event: name || "message", data: data.join("\n") } : null;
}
