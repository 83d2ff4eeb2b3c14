// The ready-made replies: streamed through the prompt path, folded back the way
// the chat page folds them, they must give the texts, tools and failures the
// pages' tests count on.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, openStream, sleep, withFake } from './harness.mjs';
import { CUT_AT, MARKDOWN_ANSWER, MARKDOWN_THINKING, TOOL_CALLS, TOOLS_ANSWER } from './replies.mjs';

const K = '/v1/kestrun';
const SESSION = { sessions: [{ id: 's1', name: 'One', created_at: 1 }] };
const FAST = (agent) => ({ ...SESSION, agent: { tokenMs: 0, ...agent } });

function prompt(fake, message = 'Plan my trip') {
  return openStream(fake.port, 'POST', `${K}/agent/prompt`, {
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ message }),
  });
}

// The reply to one prompt, read to its normal end.
async function ask(fake) {
  assert.equal((await fake.json('POST', `${K}/session/resume`, { session_id: 's1' })).status, 200);
  const s = await prompt(fake);
  assert.equal(s.status, 200);
  assert.equal(await s.ended, 'end');
  return parse(s.text());
}

function parse(text) {
  const blocks = text
    .split('\n\n')
    .filter(Boolean)
    .map((block) => {
      const lines = block.split('\n');
      const event = lines.find((l) => l.startsWith('event: '))?.slice(7);
      const data = lines.filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
      return { event, data: event === 'message' ? JSON.parse(data) : data };
    });
  return { blocks, events: blocks.filter((b) => b.event === 'message').map((b) => b.data) };
}

// What a page makes of the events: each message's parts from the deltas alone (so
// a delta that went missing shows), the final messages, the tool runs, the failure.
function fold(blocks) {
  const reply = { live: [], final: [], tools: {}, error: null };
  for (const { event, data } of blocks) {
    if (event === 'error') reply.error = data;
    if (event !== 'message') continue;
    if (data.type === 'message_start') reply.live.push([]);
    if (data.type === 'message_end') reply.final.push(data.message);
    if (data.type === 'tool_execution_start') reply.tools[data.toolCallId] = { done: false };
    if (data.type === 'tool_execution_end') {
      const output = data.result.content.map((c) => c.text).join('');
      reply.tools[data.toolCallId] = { done: true, failed: data.isError, output };
    }
    if (data.type !== 'message_update') continue;
    const e = data.assistantMessageEvent;
    const parts = reply.live.at(-1);
    if (e.type.endsWith('_start')) parts[e.contentIndex] = { kind: e.type.slice(0, -6), text: '' };
    if (e.type.endsWith('_delta')) parts[e.contentIndex].text += e.delta;
    if (e.type === 'toolcall_end') parts[e.contentIndex].call = e.toolCall;
  }
  const texts = (kind) => reply.live.map((parts) => parts.filter((p) => p.kind === kind).map((p) => p.text).join(''));
  return { ...reply, text: texts('text').filter(Boolean).join('\n\n'), thinking: texts('thinking') };
}

describe('ready-made replies', { concurrency: true, timeout: LIMIT_MS }, () => {
  test('the Markdown text holds what the rendering tests need', () => {
    const checks = [
      ['a heading', /^## \S/m],
      ['a nested list', /^- .+\n(?:- .+\n)*  - /m],
      ['an ordered list', /^1\. .+\n2\. /m],
      ['a table with alignments', /^\|.+\|\n\|:-+\|:-+\|:-+:\|-+:\|\n\|/m],
      ['a link', /\[[^\]]+\]\(https:\/\/[^)]+\)/],
      ['a fragment link', /\[[^\]]+\]\(#[^)]+\)/],
      ['inline math', /\$[^\s$][^$\n]*[^\s$]\$(?!\d)/],
      ['display math', /^\$\$\n[^]+?\n\$\$$/m],
      ['bracket math', /^\\\[\n[^]+?\n\\\]$/m],
      ['parenthesis math', /\\\(.+?\\\)/],
      ['a price that is not math', /\$5 and \$6/],
      ['python code', /^```python\n[^]+?\n```$/m],
      ['js code', /^```js\n[^]+?\n```$/m],
      ['bash code', /^```bash\n[^]+?\n```$/m],
      ['rust code', /^```rust\n[^]+?\n```$/m],
      ['code without a language', /^```\n[^]+?\n```$/m],
    ];
    for (const [what, re] of checks) assert.match(MARKDOWN_ANSWER, re, what);
  });

  test(
    '"markdown": reasoning, then the whole Markdown text, repeated as asked, ended as asked',
    withFake({ scenario: FAST({ preset: 'markdown', reply: 'ignored', tool: { name: 'ignored' } }) }, async (fake) => {
      let { blocks, events } = await ask(fake);
      let reply = fold(blocks);
      assert.equal(reply.text, MARKDOWN_ANSWER);
      assert.deepEqual(reply.thinking, [MARKDOWN_THINKING]);
      assert.deepEqual(reply.final.map((m) => m.stopReason), ['stop']);
      assert.deepEqual(reply.final[0].content, [
        { type: 'thinking', thinking: MARKDOWN_THINKING },
        { type: 'text', text: MARKDOWN_ANSWER },
      ]);
      assert.equal(reply.error, null);
      assert.ok(!events.some((e) => e.type.startsWith('tool_')));

      await fake.patch({ agent: { repeat: 2, end: 'stopError', errorText: 'out of memory' } });
      ({ blocks } = await ask(fake));
      reply = fold(blocks);
      assert.equal(reply.text, `${MARKDOWN_ANSWER}\n\n${MARKDOWN_ANSWER}`);
      assert.equal(reply.final[0].stopReason, 'error');
      assert.equal(reply.final[0].errorMessage, 'out of memory');
    }),
  );

  test(
    '"tools": two calls in one message, one failing, their runs, then the answer in a second message',
    withFake({ scenario: FAST({ preset: 'tools' }) }, async (fake) => {
      const { blocks, events } = await ask(fake);
      const reply = fold(blocks);
      assert.deepEqual(reply.final.map((m) => m.stopReason), ['toolUse', 'stop']);
      assert.equal(reply.text, `Let me check two things first.\n\n${TOOLS_ANSWER}`);
      assert.ok(reply.thinking.every((t) => t.length > 0), 'both messages reason');

      const calls = reply.live[0].filter((p) => p.kind === 'toolcall');
      assert.deepEqual(calls.map((p) => p.call), TOOL_CALLS.map((t) => t.call));
      // The arguments stream as JSON deltas that add up to the call's arguments.
      for (const p of calls) assert.deepEqual(JSON.parse(p.text), p.call.arguments);
      assert.deepEqual(reply.final[0].content.slice(-2), TOOL_CALLS.map((t) => t.call));

      assert.deepEqual(reply.tools, {
        'call-0001': { done: true, failed: false, output: TOOL_CALLS[0].output },
        'call-0002': { done: true, failed: true, output: TOOL_CALLS[1].output },
      });
      // Each run starts after the calls were written and ends before the answer begins.
      const at = (pred) => events.findIndex(pred);
      const firstEnd = at((e) => e.type === 'message_end');
      const secondStart = at((e, i) => i > firstEnd && e.type === 'message_start');
      for (const { call } of TOOL_CALLS) {
        const start = at((e) => e.type === 'tool_execution_start' && e.toolCallId === call.id);
        const end = at((e) => e.type === 'tool_execution_end' && e.toolCallId === call.id);
        assert.ok(firstEnd < start && start < end && end < secondStart, call.id);
      }
    }),
  );

  test(
    '"error": the answer breaks off inside a code block, then an error event, a dropped or an open stream',
    withFake({ scenario: FAST({ preset: 'error', end: 'close', errorText: 'The model crashed\nwhile answering' }) }, async (fake) => {
      const { blocks, events } = await ask(fake);
      const reply = fold(blocks);
      assert.equal(reply.text, MARKDOWN_ANSWER.slice(0, CUT_AT));
      assert.ok(CUT_AT > 0 && reply.text.length < MARKDOWN_ANSWER.length);
      assert.equal(reply.text.split('```').length % 2, 0, 'an open fence');
      assert.deepEqual(reply.final, [], 'no message ends');
      assert.ok(!events.some((e) => e.assistantMessageEvent?.type === 'text_end'));
      assert.equal(blocks.at(-1).event, 'error');
      assert.equal(reply.error, 'The model crashed\nwhile answering');

      // Dropped or held open at the same place instead, with no error event.
      const lastDelta = JSON.stringify(events.at(-1).assistantMessageEvent.delta);
      for (const end of ['drop', 'hang']) {
        await fake.patch({ agent: { end } });
        const s = await prompt(fake);
        if (end === 'drop') assert.notEqual(await s.ended, 'end');
        else {
          await s.until(lastDelta);
          assert.equal(await Promise.race([s.ended, sleep(300).then(() => 'open')]), 'open');
          s.close();
        }
        const cut = fold(parse(s.text()).blocks);
        assert.equal(cut.text, MARKDOWN_ANSWER.slice(0, CUT_AT), end);
        assert.equal(cut.error, null, end);
      }
    }),
  );

  test(
    'a script in `events` wins over a preset; an unknown preset is refused; the default has none',
    withFake({ scenario: FAST({ preset: 'tools', events: [{ event: 'message', data: { type: 'agent_start' } }] }) }, async (fake) => {
      const { events } = await ask(fake);
      assert.deepEqual(events, [{ type: 'agent_start' }]);

      const refused = await fake.patch({ agent: { preset: 'fancy' } });
      assert.equal(refused.status, 400);
      assert.ok(refused.json.error.includes('"agent.preset" must be null or one of "markdown", "tools", "error"'));
      await fake.scenario(SESSION);
      assert.equal((await fake.json('GET', '/__fake/scenario')).json.agent.preset, null);
    }),
  );
});
