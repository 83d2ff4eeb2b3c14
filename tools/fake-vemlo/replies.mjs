// Ready-made replies for the pages' tests, chosen by the scenario's `agent.preset`.
// Each is a plan: the assistant messages with their parts, the tool runs between
// them, and where the reply breaks off. agent.mjs turns a plan into events.

import { readFileSync } from 'node:fs';

const read = (name) => readFileSync(new URL(`./replies/${name}`, import.meta.url), 'utf8').trimEnd();

// Headings, lists, a table, a quote, fenced code in several languages, inline and
// display math in both notations, a price that is not math, and a link.
export const MARKDOWN_ANSWER = read('markdown.md');
export const TOOLS_ANSWER = read('tools-answer.md');

export const MARKDOWN_THINKING = 'They want a plan for Lisbon. A table of tram lines, the fare as a formula, and the fare in code.';
export const TOOLS_THINKING = 'I should look up the timetable and read their notes before answering.';
export const TOOLS_FOLLOW_UP = 'The search worked and the file is missing. I will answer from the timetable.';

// The error preset stops inside the first code block, so the text ends in an open fence.
export const CUT_AT = MARKDOWN_ANSWER.indexOf('    return min');

export const TOOL_CALLS = [
  {
    call: { type: 'toolCall', id: 'call-0001', name: 'search', arguments: { q: 'Lisbon tram 28E timetable', limit: 3 } },
    output: '28E Martim Moniz - Campo Ourique\nfirst 07:00, last 21:30, every 12 min',
    isError: false,
  },
  {
    call: { type: 'toolCall', id: 'call-0002', name: 'read_file', arguments: { path: 'notes/trams.md' } },
    output: "ENOENT: no such file or directory, open 'notes/trams.md'",
    isError: true,
  },
];

export const PRESETS = ['markdown', 'tools', 'error'];

const thinking = (text) => ({ type: 'thinking', thinking: text });
const text = (value) => ({ type: 'text', text: value });

// `answer` is the preset's answer as repeated by `agent.repeat`; `toolDelayMs` the
// pause between a tool's start and end.
export function presetPlan(name, { answer, toolDelayMs }) {
  if (name === 'markdown') {
    return [{ parts: [thinking(MARKDOWN_THINKING), text(answer(MARKDOWN_ANSWER))], stopReason: 'stop' }];
  }
  if (name === 'tools') {
    return [
      {
        parts: [thinking(TOOLS_THINKING), text('Let me check two things first.'), ...TOOL_CALLS.map((t) => t.call)],
        stopReason: 'toolUse',
      },
      ...TOOL_CALLS.map(({ call, output, isError }) => ({ run: { call, output, isError, delayMs: toolDelayMs } })),
      { parts: [thinking(TOOLS_FOLLOW_UP), text(answer(TOOLS_ANSWER))], stopReason: 'stop' },
    ];
  }
  // 'error': the reasoning and the answer's first part, then the stream fails.
  return [{ parts: [thinking(MARKDOWN_THINKING), text(MARKDOWN_ANSWER.slice(0, CUT_AT))], cut: true }];
}
