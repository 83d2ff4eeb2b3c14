// The agent's reply to a prompt: a script of agent events built from the prompt and
// the scenario's `agent` settings, then played as an event stream at a token's pace.
// The reply is recognisable from the prompt (it is quoted back), so a test can tell
// which prompt an answer belongs to.

import { setTimeout as sleep } from 'node:timers/promises';
import { presetPlan } from './replies.mjs';
import { errorBlock, eventBlock } from './sse.mjs';

// The stream cannot hear the client leave, only ask whether it is still there, so
// long waits are cut into slices this long and it stops within one slice.
const POLL_MS = 50;
// At a pace of 0 the script is written without timers; now and then it lets the
// connection's own events run, so a client that left is noticed.
const WRITES_PER_TURN = 200;
// Delta sizes in characters, cycled: a few characters each, not all alike.
const CHUNK_SIZES = [3, 5, 4, 6, 2, 4];
const TOOL_CALL_ID = 'call-0001';
const DEFAULT_MODEL = 'fake-model';
// A preset's tool runs take this many tokens' time, so they follow the reply's pace.
const PRESET_TOOL_TOKENS = 10;

export function defaultAnswer(prompt) {
  return [
    `You said: "${prompt}". This is fake-vemlo answering, a few characters at a time.`,
    'Here is what a reply can hold:',
    '- a short list\n- **bold** and `inline code`\n- a [link](https://example.com)',
    'A formula in a line, $e^{i\\pi} + 1 = 0$, and one on its own:',
    '$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$',
    '```js\nconsole.log("hello from fake-vemlo");\n```',
    'That is all for now.',
  ].join('\n\n');
}

function defaultThinking(prompt) {
  const head = Array.from(prompt).slice(0, 40).join('');
  return `The user wrote "${head}". I will quote it back, then add a list, two formulas and a code block.`;
}

// Whole characters, so a delta never splits a surrogate pair.
export function chunks(text) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0, n = 0; i < chars.length; n++) {
    const size = CHUNK_SIZES[n % CHUNK_SIZES.length];
    out.push(chars.slice(i, i + size).join(''));
    i += size;
  }
  return out;
}

function modelOf(scenario) {
  const current = scenario.config?.model?.current;
  return typeof current === 'string' && current ? current : DEFAULT_MODEL;
}

// The plan of a generated reply (see replies.mjs for the shape).
function generatedPlan(prompt, settings, answer) {
  const { tool } = settings;
  const thinking = settings.thinking ?? defaultThinking(prompt);
  const reasoning = thinking === '' ? [] : [{ type: 'thinking', thinking }];
  const text = answer(settings.reply ?? defaultAnswer(prompt));
  if (!tool) return [{ parts: [...reasoning, { type: 'text', text }], stopReason: 'stop' }];
  const call = { type: 'toolCall', id: TOOL_CALL_ID, name: tool.name, arguments: tool.arguments ?? {} };
  return [
    { parts: [...reasoning, { type: 'text', text: `Let me use ${tool.name} for that.` }, call], stopReason: 'toolUse' },
    { run: { call, output: tool.output ?? '', isError: tool.isError ?? false, delayMs: tool.delayMs ?? 250 } },
    { parts: [{ type: 'text', text }], stopReason: 'stop' },
  ];
}

// The steps of a reply: {event, data, delayMs} each. A preset wins over the
// generated reply's `reply`, `thinking` and `tool`.
export function buildScript(prompt, settings, model) {
  const { tokenMs, end, errorText } = settings;
  const answer = (text) => Array(settings.repeat).fill(text).join('\n\n');
  const plan = settings.preset
    ? presetPlan(settings.preset, { answer, toolDelayMs: tokenMs * PRESET_TOOL_TOKENS })
    : generatedPlan(prompt, settings, answer);
  const steps = [];
  const push = (data, delayMs = tokenMs) => steps.push({ event: 'message', data, delayMs });
  const update = (e) => push({ type: 'message_update', assistantMessageEvent: e });

  // One assistant message, part by part; its message_end carries the whole content.
  // A cut message stops after its last part's deltas: no closing events follow.
  function message({ parts, stopReason, cut }) {
    push({ type: 'message_start', message: { role: 'assistant', content: [], model } });
    parts.forEach((part, contentIndex) => {
      const open = cut && contentIndex === parts.length - 1;
      if (part.type === 'thinking' || part.type === 'text') {
        const kind = part.type;
        const full = part[kind];
        update({ type: `${kind}_start`, contentIndex });
        for (const delta of chunks(full)) update({ type: `${kind}_delta`, contentIndex, delta });
        if (!open) update({ type: `${kind}_end`, contentIndex, content: full });
      } else {
        update({ type: 'toolcall_start', contentIndex });
        for (const delta of chunks(JSON.stringify(part.arguments))) {
          update({ type: 'toolcall_delta', contentIndex, delta });
        }
        if (!open) update({ type: 'toolcall_end', contentIndex, toolCall: part });
      }
    });
    if (!cut) push({ type: 'message_end', message: { role: 'assistant', content: parts, model, stopReason } });
  }

  function run({ call, output, isError, delayMs }) {
    push({ type: 'tool_execution_start', toolCallId: call.id, toolName: call.name, args: call.arguments });
    push(
      {
        type: 'tool_execution_end',
        toolCallId: call.id,
        toolName: call.name,
        result: { content: [{ type: 'text', text: output }] },
        isError,
      },
      delayMs,
    );
  }

  for (const item of plan) {
    if (item.run) run(item.run);
    else message(item);
  }

  const last = steps.at(-1).data;
  if (end === 'stopError' && last.type === 'message_end') {
    last.message.stopReason = 'error';
    last.message.errorMessage = errorText;
  }
  return steps;
}

// Waits `ms` in slices, counting the timer while it runs; false once the client left.
async function pause(ms, out, live) {
  for (let left = ms; left > 0; left -= POLL_MS) {
    if (!out.alive()) return false;
    live.timers++;
    try {
      await sleep(Math.min(left, POLL_MS));
    } finally {
      live.timers--;
    }
  }
  return out.alive();
}

// The reply to POST agent/prompt, once the prompt was accepted. The script is fixed
// now; a scenario change mid-stream waits for the next prompt.
export function agentPrompt(ctx, prompt) {
  const settings = structuredClone(ctx.scenario.agent);
  const steps = settings.events ?? buildScript(prompt, settings, modelOf(ctx.scenario));
  // The error preset breaks off mid-answer: dropped or held open when `end` says so,
  // else with an error event.
  if (settings.events === null && settings.preset === 'error' && !['drop', 'hang'].includes(settings.end)) {
    settings.end = 'error';
  }
  const live = ctx.state.live;
  return {
    status: 200,
    headers: { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' },
    async stream(out) {
      live.streams++;
      try {
        let untimed = 0;
        for (const step of steps) {
          if (step.delayMs > 0) {
            if (!(await pause(step.delayMs, out, live))) return;
          } else if (++untimed % WRITES_PER_TURN === 0) {
            await new Promise((resolve) => setImmediate(resolve));
          }
          if (!out.alive()) return;
          out.write(eventBlock(step));
        }
        if (settings.end === 'error') {
          out.write(errorBlock(settings.errorText));
          out.end();
        } else if (settings.end === 'drop') out.drop();
        else if (settings.end === 'hang') {
          // Open until the client goes; watched so the state can tell when it did.
          while (await pause(POLL_MS, out, live));
        } else out.end();
      } finally {
        live.streams--;
      }
    },
  };
}
