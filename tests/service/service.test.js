import { strict as assert } from 'node:assert';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { Community } from '../../service/community.js';
import { startDemo } from '../../service/demo.js';
import { createHandler } from '../../service/server.js';

describe('local danmaku service', () => {
  let server;
  let community;
  let origin;
  let api;

  before(async () => {
    community = new Community();
    server = createServer(createHandler(community, { control: true }));
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    origin = `http://127.0.0.1:${server.address().port}`;
    api = `${origin}/miniprogram-api/api`;
  });
  after(async () => {
    server.closeAllConnections();
    server.close();
  });

  const login = async () => (await (await fetch(`${api}/auth/bot-login`, { method: 'POST' })).json()).data.token;
  const control = (method, path, body) =>
    fetch(`${origin}/__control/${path}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });

  it('issues real tokens and checks them', async () => {
    await control('PUT', 'members', { list: [{ murraUserId: 'm1', username: 'solo' }] });
    const refused = await fetch(`${api}/murra/danmaku/members`);
    assert.equal(refused.status, 401);
    assert.equal((await refused.json()).success, false);
    const forged = await fetch(`${api}/murra/danmaku/members`, { headers: { Authorization: 'Bearer forged' } });
    assert.equal(forged.status, 401);
    const token = await login();
    const answer = await fetch(`${api}/murra/danmaku/members`, { headers: { Authorization: `Bearer ${token}` } });
    assert.deepEqual(await answer.json(), { success: true, data: { list: [{ murraUserId: 'm1', username: 'solo' }] } });
  });

  it('answers the preflight of a page on another origin', async () => {
    const answer = await fetch(`${api}/murra/danmaku/members`, {
      method: 'OPTIONS',
      headers: { Origin: 'murra://app', 'Access-Control-Request-Headers': 'authorization' },
    });
    assert.equal(answer.status, 204);
    assert.equal(answer.headers.get('access-control-allow-origin'), 'murra://app');
    assert.match(answer.headers.get('access-control-allow-headers'), /Authorization/);
  });

  it('answers bad requests with a JSON error and keeps serving', async () => {
    const token = await login();
    const auth = { Authorization: `Bearer ${token}` };
    const cases = [
      [`${origin}/`, {}, 404],
      [`${api}/murra/danmaku/nothing`, { headers: auth }, 404],
      [`${api}/auth/bot-login`, {}, 405],
      [`${api}/murra/danmaku/member-channel`, { headers: auth }, 400],
      [`${api}/murra/danmaku/stream?channelId=nowhere`, { headers: auth }, 404],
      [`${origin}/__control/push`, { method: 'POST', body: '{not json' }, 400],
      [`${origin}/__control/push`, { method: 'POST', body: '[]' }, 400],
      [`${origin}/__control/members`, { method: 'PUT', body: '{"list":5}' }, 400],
      [`${origin}/__control/fault`, { method: 'POST', body: '{"endpoint":"x"}' }, 400],
      [`${origin}/__control/nothing`, {}, 404],
    ];
    for (const [url, options, status] of cases) {
      const answer = await fetch(url, options);
      assert.equal(answer.status, status, url);
      const body = await answer.json();
      assert.equal(body.success, false);
      assert.equal(typeof body.message, 'string');
    }
    assert.equal((await fetch(`${api}/auth/bot-login`, { method: 'POST' })).status, 200);
  });

  it('streams pushed messages and raw bytes to the channel, and ends the stream on request', async () => {
    await control('PUT', 'presence', { murraUserId: 'm1', channelId: 'c1', channelName: '一号' });
    const token = await login();
    const channel = await (await fetch(`${api}/murra/danmaku/member-channel?murraUserId=m1`, {
      headers: { Authorization: `Bearer ${token}` },
    })).json();
    assert.deepEqual(channel.data, { channelId: 'c1', channelName: '一号' });

    const response = await fetch(`${api}/murra/danmaku/stream?channelId=c1`, { headers: { Authorization: `Bearer ${token}` } });
    assert.equal(response.headers.get('content-type'), 'text/event-stream; charset=utf-8');
    await control('POST', 'push', { channelId: 'c1', message: { content: '你好', authorName: 'A' } });
    await control('POST', 'push', { channelId: 'c1', rawBase64: Buffer.from([0xe4, 0xb8]).toString('base64') });
    await control('POST', 'end', { channelId: 'c1' });
    const body = Buffer.from(await response.arrayBuffer());
    const [block] = body.toString('utf8').split('\n\n');
    const [event, data] = block.split('\n');
    assert.equal(event, 'event: message');
    const message = JSON.parse(data.slice('data: '.length));
    assert.deepEqual([message.content, message.authorName, message.channelId], ['你好', 'A', 'c1']);
    assert.deepEqual([...body.subarray(-2)], [0xe4, 0xb8]);
  });

  it('pushes a batch of messages in one request, in order, and refuses a batch that is not a list', async () => {
    await control('PUT', 'presence', { murraUserId: 'm2', channelId: 'c2' });
    const token = await login();
    const response = await fetch(`${api}/murra/danmaku/stream?channelId=c2`, { headers: { Authorization: `Bearer ${token}` } });
    const messages = Array.from({ length: 50 }, (_, i) => ({ content: `#${i}` }));
    const pushed = await control('POST', 'push', { channelId: 'c2', messages });
    assert.deepEqual(await pushed.json(), { streams: 1 });
    assert.equal((await control('POST', 'push', { channelId: 'c2', messages: { content: 'one' } })).status, 400);
    await control('POST', 'end', { channelId: 'c2' });
    const blocks = (await response.text()).split('\n\n').filter(Boolean);
    const received = blocks.map((block) => JSON.parse(block.split('\n')[1].slice('data: '.length)));
    assert.deepEqual(received.map((m) => m.content), messages.map((m) => m.content));
    const ids = received.map((m) => Number(m.id));
    assert.ok(ids.every((id, i) => i === 0 || id === ids[i - 1] + 1), `ids not consecutive: ${ids}`);
  });

  it('plays back scripted faults, once each', async () => {
    await control('POST', 'fault', { endpoint: 'bot-login', status: 503, count: 1 });
    assert.equal((await fetch(`${api}/auth/bot-login`, { method: 'POST' })).status, 503);
    assert.equal((await fetch(`${api}/auth/bot-login`, { method: 'POST' })).status, 200);
  });
});

describe('demo community', () => {
  it('has about thirty members in a few channels, and chats', async () => {
    const community = new Community();
    const stop = startDemo(community);
    let first;
    try {
      assert.ok(community.members.length >= 25 && community.members.length <= 35);
      assert.ok(community.members.some((m) => !m.displayName && !m.nickname && m.username));
      assert.ok(community.channels.size >= 3 && community.channels.size <= 4);
      // Every channel is listened to: people move, so any one channel may fall
      // quiet, but the host is always in one of them, and it chats.
      first = await new Promise((resolve) => {
        const timer = setTimeout(() => resolve(undefined), 30000);
        for (const channelId of community.channels.keys()) {
          community.addStream(channelId, {
            write: (text) => {
              clearTimeout(timer);
              resolve(text);
            },
          });
        }
      });
    } finally {
      stop();
    }
    assert.ok(first !== undefined, 'no chat in thirty seconds');
    assert.match(first, /^event: message\ndata: \{.*"content":.*\}\n\n$/s);
  });
});
