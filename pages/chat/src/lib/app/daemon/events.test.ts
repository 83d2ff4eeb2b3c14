import { describe, expect, test } from "vitest";
import { EventParser, type StreamEvent } from "./events";

const bytes = (text: string) => new TextEncoder().encode(text);

// Every way of cutting the stream that matters: whole, at each single byte position (inside CR LF,
// inside a UTF-8 sequence, inside "data:"), and one byte at a time.
function chunkings(all: Uint8Array): Uint8Array[][] {
  const ways = [[all], Array.from(all, (byte) => Uint8Array.of(byte))];
  for (let cut = 1; cut < all.length; cut++) ways.push([all.slice(0, cut), all.slice(cut)]);
  return ways;
}

function parse(chunks: Uint8Array[], max?: number): StreamEvent[] {
  const parser = new EventParser(max);
  return chunks.flatMap((chunk) => parser.push(chunk));
}

const ev = (event: string, data: string): StreamEvent => ({ event, data });

const cases: Array<[string, string, StreamEvent[]]> = [
  ["CR LF line ends", 'event: authorize\r\ndata: {"url":"https://x"}\r\n\r\n', [ev("authorize", '{"url":"https://x"}')]],
  ["two data lines, no name", "data:a\ndata:b\n\n", [ev("message", "a\nb")]],
  ["one blank after data: is dropped, a second kept", "data:x\n\ndata: x\n\ndata:  x\n\n", [ev("message", "x"), ev("message", "x"), ev("message", " x")]],
  ["a block without data yields nothing", "event: ping\n\ndata: after\n\n", [ev("message", "after")]],
  ["an unfinished last block is dropped", "data: a\n\ndata: b\n", [ev("message", "a")]],
  ["an empty data line counts", "event: done\ndata:\n\n", [ev("done", "")]],
  ["multi-byte text", "data: héllo 😀 € 中\n\n", [ev("message", "héllo 😀 € 中")]],
  ["other fields, comments, indented and upper-case names are ignored", ": hi\nid: 1\nretry: 5\n data: no\nDATA: no\ndata: yes\n\n", [ev("message", "yes")]],
  ["a lone CR is not a line break", "data: a\rb\n\n", [ev("message", "a\rb")]],
  ["the last event line wins, trimmed", "event: a\nevent:  b \t\ndata: x\n\n", [ev("b", "x")]],
  ["mixed separators, two events in order", "data: 1\r\n\ndata: 2\n\r\ndata: 3\r\n\r\n", [ev("message", "1"), ev("message", "2"), ev("message", "3")]],
  ["a CR before the separator stays in the line", "data: a\r\r\n\r\n", [ev("message", "a\r")]],
];

describe("event-stream parser", () => {
  test.each(cases)("%s, however the chunks are cut", (_name, text, want) => {
    for (const chunks of chunkings(bytes(text))) {
      expect(parse(chunks), chunks.map((c) => c.length).join(",")).toEqual(want);
    }
  });

  test("undecodable bytes become U+FFFD", () => {
    expect(parse([Uint8Array.of(...bytes("data: a"), 0xff, ...bytes("b\n\n"))])).toEqual([ev("message", "a\uFFFDb")]);
  });

  test("a block exactly at the cap is kept wherever its end is cut", () => {
    for (const separator of ["\n\n", "\r\n\r\n"]) {
      const text = `data: 0123456789${separator}data: ok${separator}`;
      for (const chunks of chunkings(bytes(text))) {
        expect(parse(chunks, 16)).toEqual([ev("message", "0123456789"), ev("message", "ok")]);
      }
    }
  });

  test("an over-long block is dropped, the stream goes on, and the buffer stays capped", () => {
    const text = `data: ${"x".repeat(100)}\r\n\r\ndata: ok\n\n`;
    for (const chunks of chunkings(bytes(text))) {
      expect(parse(chunks, 32)).toEqual([ev("message", "ok")]);
    }
    const parser = new EventParser(1000);
    for (let i = 0; i < 1000; i++) {
      expect(parser.push(bytes("y".repeat(100)))).toEqual([]);
      expect(parser.pending).toBeLessThanOrEqual(1100);
    }
    expect(parser.push(bytes("\r"))).toEqual([]);
    expect(parser.push(bytes("\n\r\ndata: next\n\n"))).toEqual([ev("message", "next")]);
  });
});
