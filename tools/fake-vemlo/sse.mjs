// Event-stream blocks as the daemon writes them: "event:" and "data:" lines, each
// block ended by a blank line.

// A scripted event: {event, data} (either may be left out) or {raw} written verbatim.
export function eventBlock(e) {
  if ('raw' in e) return e.raw;
  let block = '';
  if ('event' in e) block += `event: ${e.event}\n`;
  if ('data' in e) block += `data: ${JSON.stringify(e.data)}\n`;
  return block + '\n';
}

// An "error" event carries plain text; a line feed inside it would end the data line
// early, so each line gets a "data:" line of its own.
export function errorBlock(text) {
  return 'event: error\n' + text.split('\n').map((line) => `data: ${line}\n`).join('') + '\n';
}
