// Chats and the agent: sessions made and saved at run time, the binding, and the
// prompt's event stream in each of its shapes. Each test has a fake of its own and
// they run side by side.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LIMIT_MS, openStream, sleep, withFake } from './harness.mjs';

const ORIGIN = 'vemlo://localhost';
const K = '/v1/kestrun';
const FAST = { agent: { tokenMs: 0 } };
// A chat whose id holds a slash, with one saved entry.
const SLASHED = { id: 'a/b', name: 'slash', created_at: 1, chats: [{ id: 'x', role: 'user', content: 'q' }] };

const post = (fake, path, body) => fake.json('POST', `${K}/${path}`, body);

async function bind(fake) {
  const made = await post(fake, 'session/new', {});
  assert.equal(made.status, 200);
  const id = made.json.data.id;
  assert.equal((await post(fake, 'session/resume', { session_id: id })).status, 200);
  return id;
}

const prompt = (fake, message, headers = {}) =>
  openStream(fake.port, 'POST', `${K}/agent/prompt`, {
    headers: { 'content-type': 'application/json', ...headers },
    body: JSON.stringify({ message }),
  });

// Blocks of an event stream: {event, data} with a "message" block's data parsed.
function parse(text) {
  assert.ok(text.endsWith('\n\n'), `the stream ends inside a block: ${JSON.stringify(text.slice(-80))}`);
  return text
    .slice(0, -2)
    .split('\n\n')
    .map((block) => {
      const lines = block.split('\n');
      const event = lines.find((l) => l.startsWith('event: '))?.slice(7);
      const data = lines.filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
      return { event, data: event === 'message' ? JSON.parse(data) : data };
    });
}

const agentEvents = (blocks) => blocks.filter((b) => b.event === 'message').map((b) => b.data);

// The event types in order, content events by their own type, runs of deltas as one.
function outline(events) {
  const out = [];
  for (const e of events) {
    const type = e.type === 'message_update' ? e.assistantMessageEvent.type : e.type;
    if (!(type.endsWith('_delta') && out.at(-1) === type)) out.push(type);
  }
  return out;
}

const updates = (events, type) =>
  events
    .filter((e) => e.type === 'message_update' && e.assistantMessageEvent.type === type)
    .map((e) => e.assistantMessageEvent);

// Polls the fake's state until `ok` holds; fails after `ms`.
async function stateUntil(fake, ok, ms = 3000) {
  const until = performance.now() + ms;
  let state;
  while (performance.now() < until) {
    state = await fake.state();
    if (ok(state)) return state;
    await sleep(20);
  }
  assert.fail(`state never settled: ${JSON.stringify(state?.agent)}`);
}

describe('chats and the agent', { concurrency: true, timeout: LIMIT_MS }, () => {
  test(
    'new, resume, prompt: the default reply streams reasoning then text, paced, and quotes the prompt',
    withFake({ scenario: { agent: { tokenMs: 5 } } }, async (fake) => {
      const id = await bind(fake);
      assert.deepEqual((await fake.json('GET', `${K}/agent/state`)).json, { data: { sessionId: id } });

      const t0 = performance.now();
      const s = await prompt(fake, 'Pack for Lisbon?');
      assert.equal(s.status, 200);
      assert.match(s.headers['content-type'], /^text\/event-stream/);
      assert.equal(await s.ended, 'end');
      const blocks = parse(s.text());
      assert.ok(blocks.every((b) => b.event === 'message'));
      const events = agentEvents(blocks);
      // Paced: one event per token interval (a timer may fire a little early), written
      // as it comes rather than at once.
      assert.ok(performance.now() - t0 >= (events.length - 1) * 4, 'the events came faster than the pace');
      assert.ok(s.chunks.length > events.length / 2, `only ${s.chunks.length} chunks for ${events.length} events`);

      assert.deepEqual(outline(events), [
        'message_start',
        'thinking_start',
        'thinking_delta',
        'thinking_end',
        'text_start',
        'text_delta',
        'text_end',
        'message_end',
      ]);
      const start = events[0].message;
      assert.deepEqual(start, { role: 'assistant', content: [], model: 'Qwen/Qwen3-4B-GGUF:Q4_K_M' });
      for (const [kind, index] of [['thinking', 0], ['text', 1]]) {
        const deltas = updates(events, `${kind}_delta`);
        assert.ok(deltas.length >= 3, `${kind}: ${deltas.length} deltas`);
        for (const d of deltas) {
          assert.equal(d.contentIndex, index);
          assert.ok(d.delta.length >= 1 && Array.from(d.delta).length <= 6, `${kind} delta ${JSON.stringify(d.delta)}`);
        }
        assert.equal(updates(events, `${kind}_start`)[0].contentIndex, index);
        const [end] = updates(events, `${kind}_end`);
        assert.equal(end.contentIndex, index);
        assert.equal(deltas.map((d) => d.delta).join(''), end.content);
      }
      const text = updates(events, 'text_end')[0].content;
      const last = events.at(-1).message;
      assert.equal(last.stopReason, 'stop');
      assert.equal(last.role, 'assistant');
      assert.deepEqual(last.content, [
        { type: 'thinking', thinking: updates(events, 'thinking_end')[0].content },
        { type: 'text', text },
      ]);
      assert.ok(text.includes('You said: "Pack for Lisbon?".'), text);
      assert.match(text, /\n- /, 'a Markdown list');
      assert.match(text, /```\w*\n[^]*\n```/, 'a code block');

      const { agent } = await fake.state();
      assert.deepEqual(agent, { sessionId: id, prompts: 1, lastPrompt: 'Pack for Lisbon?', streams: 0, timers: 0 });
    }),
  );

  test(
    'saved chats list in order with their parents; a new chat is titled by its first user message',
    withFake(
      {
        scenario: {
          sessions: [
            { id: 'old', name: 'Old chat', created_at: 5, chats: [{ id: 'c-old', role: 'user', content: 'hi', parent_chat_id: null }] },
          ],
        },
      },
      async (fake) => {
        const before = Date.now();
        const { json: made } = await post(fake, 'session/new', {});
        const id = made.data.id;
        let list = (await fake.json('GET', `${K}/session/list`)).json.data;
        assert.deepEqual(list.map((s) => [s.id, s.name]), [[id, 'New chat'], ['old', 'Old chat']]);
        assert.deepEqual(Object.keys(list[0]), ['id', 'name', 'created_at']);
        assert.ok(list[0].created_at >= before && list[0].created_at <= Date.now());
        assert.deepEqual((await fake.json('GET', `${K}/session/${id}/chats`)).json, { data: { chats: [] } });

        const first = '  Plan   a\n\tweek in Lisbon: ' + 'museums, food and trams '.repeat(4);
        const saves = [
          ['user', first],
          ['assistant', 'Sure.'],
          ['user', 'And Porto?'],
        ];
        const ids = [];
        for (const [role, text] of saves) {
          const parent = ids.at(-1) ?? null;
          const r = await post(fake, 'session/chat', { text, session_id: id, role, parent_chat_id: parent });
          assert.equal(r.status, 200);
          assert.equal(typeof r.json.data.id, 'string');
          ids.push(r.json.data.id);
        }
        assert.equal(new Set(ids).size, 3);
        assert.ok(!ids.includes('c-old'));
        const expected = saves.map(([role, content], i) => ({
          id: ids[i],
          role,
          content,
          parent_chat_id: i ? ids[i - 1] : null,
        }));
        assert.deepEqual((await fake.json('GET', `${K}/session/${id}/chats`)).json, { data: { chats: expected } });

        list = (await fake.json('GET', `${K}/session/list`)).json.data;
        const title = 'Plan a week in Lisbon: museums, food and trams museums, food';
        assert.equal(title.length, 60);
        assert.deepEqual(list.map((s) => s.name), [title, 'Old chat']);

        // A chat from the scenario keeps its history and its name.
        await post(fake, 'session/chat', { text: 'again', session_id: 'old', role: 'user', parent_chat_id: 'c-old' });
        const { sessions } = await fake.state();
        assert.deepEqual(sessions[1], {
          id: 'old',
          name: 'Old chat',
          created_at: 5,
          chats: [
            { id: 'c-old', role: 'user', content: 'hi', parent_chat_id: null },
            { id: sessions[1].chats[1].id, role: 'user', content: 'again', parent_chat_id: 'c-old' },
          ],
        });
        assert.deepEqual(sessions[0].chats, expected);
      },
    ),
  );

  test(
    'refusals: bad bodies 400, unknown chats 404, a prompt with nothing bound 409',
    withFake({ scenario: { sessions: [SLASHED] } }, async (fake) => {
      const cases = [
        ['POST', 'session/chat', '{"session_id": "a/b", "role": "user"}', 400, 'text is required'],
        ['POST', 'session/chat', '{"text": "t", "role": "user"}', 400, 'session_id is required'],
        ['POST', 'session/chat', '{"text": "t", "session_id": "a/b"}', 400, 'role is required'],
        ['POST', 'session/chat', '{"text": 5, "session_id": "a/b", "role": "user"}', 400, 'text is required'],
        ['POST', 'session/chat', 'not json', 400, 'text is required'],
        ['POST', 'session/chat', '{"text": "t", "session_id": "nope", "role": "user"}', 404, 'session not found'],
        ['POST', 'session/resume', '{}', 400, 'session_id is required'],
        ['POST', 'session/resume', '{"session_id": "nope"}', 404, 'session not found'],
        ['POST', 'agent/prompt', '{"message": "hi"}', 409, 'no session is bound'],
        ['GET', 'session/nope/chats', undefined, 404, 'session not found'],
        // Encoded slashes stay inside the id and never reach another path.
        ['GET', 'session/..%2Flist/chats', undefined, 404, 'session not found'],
        ['GET', 'session/a%2Fb%2Fchats', undefined, 404, 'not found'],
        ['GET', 'session/a%252Fb/chats', undefined, 404, 'session not found'],
      ];
      for (const [method, path, body, status, reason] of cases) {
        const r = await fake.request(method, `${K}/${path}`, { body, headers: { 'content-type': 'application/json' } });
        assert.equal(r.status, status, `${method} ${path} ${body}`);
        assert.deepEqual(JSON.parse(r.body), { reason }, `${method} ${path} ${body}`);
      }
      assert.deepEqual((await fake.json('GET', `${K}/session/a%2Fb/chats`)).json, {
        data: { chats: [{ id: 'x', role: 'user', content: 'q' }] },
      });
      const { agent, sessions } = await fake.state();
      assert.deepEqual(agent, { sessionId: null, prompts: 0, lastPrompt: null, streams: 0, timers: 0 });
      assert.equal(sessions[0].chats.length, 1, 'a refused save saved nothing');

      await post(fake, 'session/resume', { session_id: 'a/b' });
      const r = await fake.request('POST', `${K}/agent/prompt`, { body: '{"message": 1}' });
      assert.deepEqual([r.status, JSON.parse(r.body)], [400, { reason: 'message is required' }]);
      assert.equal((await fake.state()).agent.prompts, 0);
    }),
  );

  test(
    'each end: close, error, stopError, drop and hang',
    withFake({ scenario: FAST }, async (fake) => {
      await bind(fake);
      const lastOf = async (end, extra = {}) => {
        await fake.patch({ agent: { end, ...extra } });
        return prompt(fake, `end ${end}`);
      };

      let s = await lastOf('close');
      assert.equal(await s.ended, 'end');
      assert.equal(agentEvents(parse(s.text())).at(-1).message.stopReason, 'stop');

      s = await lastOf('error', { errorText: 'Out of memory\nat layer 3' });
      assert.equal(await s.ended, 'end');
      const blocks = parse(s.text());
      assert.deepEqual(blocks.at(-1), { event: 'error', data: 'Out of memory\nat layer 3' });
      assert.ok(s.text().endsWith('event: error\ndata: Out of memory\ndata: at layer 3\n\n'));
      assert.equal(blocks.at(-2).data.type, 'message_end');

      s = await lastOf('stopError', { errorText: 'The model ran out of memory' });
      assert.equal(await s.ended, 'end');
      const end = agentEvents(parse(s.text())).at(-1);
      assert.equal(end.type, 'message_end');
      assert.equal(end.message.stopReason, 'error');
      assert.equal(end.message.errorMessage, 'The model ran out of memory');

      s = await lastOf('drop');
      assert.notEqual(await s.ended, 'end');
      assert.equal(agentEvents(parse(s.text())).at(-1).type, 'message_end', 'every event came before the break');

      s = await lastOf('hang');
      await s.until('"message_end"');
      assert.equal(await Promise.race([s.ended, sleep(300).then(() => 'open')]), 'open');
      assert.equal((await fake.state()).agent.streams, 1);
      s.close();
      await stateUntil(fake, (st) => st.agent.streams === 0 && st.agent.timers === 0);
      assert.equal((await fake.state()).agent.prompts, 5);
    }),
  );

  test(
    'tool: two assistant messages with the tool run between',
    withFake(
      {
        scenario: {
          agent: {
            tokenMs: 0,
            thinking: '',
            tool: { name: 'search', arguments: { q: 'trams' }, output: 'Tram 28', isError: true, delayMs: 10 },
          },
        },
      },
      async (fake) => {
        await bind(fake);
        const s = await prompt(fake, 'Which tram?');
        assert.equal(await s.ended, 'end');
        const events = agentEvents(parse(s.text()));
        assert.deepEqual(outline(events), [
          'message_start',
          'text_start',
          'text_delta',
          'text_end',
          'toolcall_start',
          'toolcall_delta',
          'toolcall_end',
          'message_end',
          'tool_execution_start',
          'tool_execution_end',
          'message_start',
          'text_start',
          'text_delta',
          'text_end',
          'message_end',
        ]);
        const ends = events.filter((e) => e.type === 'message_end').map((e) => e.message);
        const call = ends[0].content[1];
        assert.deepEqual(call, { type: 'toolCall', id: call.id, name: 'search', arguments: { q: 'trams' } });
        assert.deepEqual(updates(events, 'toolcall_end')[0], { type: 'toolcall_end', contentIndex: 1, toolCall: call });
        assert.equal(updates(events, 'toolcall_delta').map((d) => d.delta).join(''), '{"q":"trams"}');
        assert.equal(ends[0].stopReason, 'toolUse');
        assert.equal(ends[1].stopReason, 'stop');
        assert.ok(ends[1].content[0].text.includes('You said: "Which tram?".'));
        const run = events.filter((e) => e.type.startsWith('tool_execution_'));
        assert.equal(run[0].toolCallId, call.id);
        assert.equal(run[1].toolCallId, call.id);
        assert.deepEqual(run[1].result, { content: [{ type: 'text', text: 'Tram 28' }] });
        assert.equal(run[1].isError, true);
      },
    ),
  );

  test(
    'reply, thinking, repeat and a custom script replace the generated parts',
    withFake({ scenario: { agent: { tokenMs: 0, reply: 'Short. Sweet.', thinking: '' } } }, async (fake) => {
      await bind(fake);
      let events = agentEvents(parse(await (async () => {
        const s = await prompt(fake, 'x');
        await s.ended;
        return s.text();
      })()));
      assert.deepEqual(outline(events), ['message_start', 'text_start', 'text_delta', 'text_end', 'message_end']);
      assert.deepEqual(events.at(-1).message.content, [{ type: 'text', text: 'Short. Sweet.' }]);
      assert.equal(updates(events, 'text_start')[0].contentIndex, 0);

      await fake.patch({ agent: { repeat: 3, thinking: 'Hmm.' } });
      let s = await prompt(fake, 'x');
      await s.ended;
      events = agentEvents(parse(s.text()));
      assert.equal(updates(events, 'thinking_end')[0].content, 'Hmm.');
      assert.equal(updates(events, 'text_end')[0].content, 'Short. Sweet.\n\nShort. Sweet.\n\nShort. Sweet.');
      const joined = updates(events, 'text_delta').map((d) => d.delta).join('');
      assert.equal(joined, 'Short. Sweet.\n\nShort. Sweet.\n\nShort. Sweet.');

      const script = [{ event: 'message', data: { type: 'agent_start' } }, { raw: 'data: {broken\n\n', delayMs: 5 }];
      await fake.patch({ agent: { events: script, end: 'stopError' } });
      s = await prompt(fake, 'x');
      assert.equal(await s.ended, 'end');
      assert.equal(s.text(), 'event: message\ndata: {"type":"agent_start"}\n\ndata: {broken\n\n');
    }),
  );

  test(
    'a client that leaves mid-reply stops the stream and its timers',
    withFake({ scenario: { agent: { tokenMs: 40, repeat: 20 } } }, async (fake) => {
      await bind(fake);
      const s = await prompt(fake, 'long one');
      await s.until('"text_delta"');
      const during = await fake.state();
      assert.equal(during.agent.streams, 1);
      s.close();
      const after = await stateUntil(fake, (st) => st.agent.streams === 0 && st.agent.timers === 0, 1000);
      assert.equal(after.agent.prompts, 1);
      // Nothing is written after the close: the process stays quiet and healthy.
      await sleep(200);
      assert.equal((await fake.state()).agent.timers, 0);
      assert.equal(fake.stderr().includes('failed'), false, fake.stderr());
      assert.equal((await fake.json('GET', `${K}/agent/state`)).status, 200);
    }),
  );

  test(
    'the new paths get CORS, overrides, "down" and the log like the others',
    withFake({ scenario: FAST }, async (fake) => {
      const cors = { origin: ORIGIN, 'content-type': 'application/json' };
      const made = await fake.request('POST', `${K}/session/new`, { body: '{}', headers: cors });
      assert.equal(made.headers['access-control-allow-origin'], ORIGIN);
      const id = JSON.parse(made.body).data.id;
      for (const [method, path, body] of [
        ['GET', `${K}/agent/state`],
        ['GET', `${K}/session/${id}/chats`],
        ['POST', `${K}/session/resume`, JSON.stringify({ session_id: id })],
        ['POST', `${K}/session/chat`, JSON.stringify({ text: 't', session_id: id, role: 'user', parent_chat_id: null })],
      ]) {
        const r = await fake.request(method, path, { body, headers: cors });
        assert.equal(r.status, 200, path);
        assert.equal(r.headers['access-control-allow-origin'], ORIGIN, path);
      }
      const other = await fake.request('GET', `${K}/agent/state`, { headers: { origin: 'https://evil.example' } });
      assert.equal(other.headers['access-control-allow-origin'], undefined);
      const pre = await fake.request('OPTIONS', `${K}/agent/prompt`, {
        headers: { origin: ORIGIN, 'access-control-request-method': 'POST' },
      });
      assert.equal(pre.status, 204);
      assert.match(pre.headers['access-control-allow-methods'], /POST/);
      const s = await prompt(fake, 'cors', { origin: ORIGIN });
      assert.equal(s.headers['access-control-allow-origin'], ORIGIN);
      await s.ended;

      await fake.patch({ paths: { 'POST /v1/kestrun/agent/prompt': { status: 500, body: { reason: 'busy' } } } });
      const over = await fake.request('POST', `${K}/agent/prompt`, { body: '{"message":"m"}' });
      assert.deepEqual([over.status, JSON.parse(over.body)], [500, { reason: 'busy' }]);
      await fake.patch({ paths: { 'POST /v1/kestrun/agent/prompt': null }, up: false });
      assert.ok((await fake.request('POST', `${K}/agent/prompt`, { body: '{"message":"m"}' })).error);
      const { agent } = await fake.state();
      assert.equal(agent.prompts, 1, 'an overridden or dropped prompt does not reach the agent');

      const log = await fake.log();
      const prompts = log.filter((e) => e.path === `${K}/agent/prompt` && e.method === 'POST');
      assert.deepEqual(prompts.map((e) => [e.body, e.status]), [
        ['{"message":"cors"}', 200],
        ['{"message":"m"}', 500],
        ['{"message":"m"}', null],
      ]);
    }),
  );

  test(
    'the agent member is checked, patched member by member, and a new scenario unbinds',
    withFake({ scenario: FAST }, async (fake) => {
      const refused = [
        [{ agent: { end: 'later' } }, '"agent.end" must be one of'],
        [{ agent: { repeat: 0 } }, '"agent.repeat" must be an integer >= 1'],
        [{ agent: { tokenMs: -1 } }, '"agent.tokenMs" must be a number >= 0'],
        [{ agent: { tool: { arguments: {} } } }, '"agent.tool.name" must be a non-empty string'],
        [{ agent: { tool: { name: 's', extra: 1 } } }, 'unknown member "agent.tool.extra"'],
        [{ agent: { events: [{ delayMs: 'soon' }] } }, '"agent.events[0].delayMs" must be a number >= 0'],
        [{ agent: { model: 'x' } }, 'unknown member "agent.model"'],
        [{ sessions: [{ id: 's', chats: 'none' }] }, '"sessions[0].chats" must be an array'],
      ];
      for (const [scenario, error] of refused) {
        const r = await fake.scenario(scenario);
        assert.equal(r.status, 400, JSON.stringify(scenario));
        assert.ok(r.json.error.includes(error), `${r.json.error} lacks ${error}`);
      }
      const { json } = await fake.patch({ agent: { end: 'hang' } });
      assert.deepEqual(json.agent, {
        tokenMs: 0,
        preset: null,
        reply: null,
        thinking: null,
        tool: null,
        events: null,
        end: 'hang',
        errorText: 'The model ran out of memory',
        repeat: 1,
      });

      const id = await bind(fake);
      await fake.patch({ sessions: [{ id: 'only', name: 'Only', created_at: 1 }] });
      const list = (await fake.json('GET', `${K}/session/list`)).json.data;
      assert.deepEqual(list, [{ id: 'only', name: 'Only', created_at: 1 }]);
      assert.equal((await fake.json('GET', `${K}/session/${id}/chats`)).status, 404);

      // A broken history is served as given, and saving after it still works.
      const broken = [null, 7, { id: 'c1', role: 'user', content: null }, { id: 'c1', role: 'user', content: 'hi' }];
      await fake.patch({ sessions: [{ id: 'b', name: 'Broken', created_at: 1, chats: broken }] });
      assert.deepEqual((await fake.json('GET', `${K}/session/b/chats`)).json, { data: { chats: broken } });
      const saved = await fake.json('POST', `${K}/session/chat`, { text: 'again', session_id: 'b', role: 'user', parent_chat_id: 'c1' });
      assert.equal(saved.status, 200);
      assert.equal((await fake.json('GET', `${K}/session/b/chats`)).json.data.chats.length, 5);
      await fake.scenario({});
      assert.deepEqual((await fake.json('GET', `${K}/agent/state`)).json, { data: { sessionId: null } });
    }),
  );
});
