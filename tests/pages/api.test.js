import { strict as assert } from 'node:assert';
import { afterEach, beforeEach, describe, it } from 'node:test';

import { authHeader, botLogin, ensureToken, fetchMemberChannel, fetchMembers, openMessageStream } from '../../pages/assets/api.js';
import { DEFAULT_SETTINGS, SETTINGS_STORAGE_KEY } from '../../pages/assets/settings.js';
import { currentSettings, updateSettings, useStorage } from '../../pages/assets/store.js';
import { FakeStorage } from './fake_storage.js';

const BASE = DEFAULT_SETTINGS.apiBaseUrl;
const json = (status, body) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const loginOk = (token = 't1') => json(200, { success: true, data: { token } });

// A fake fetch that answers from a queue and records every request.
function fakeFetch(...answers) {
  const requests = [];
  globalThis.fetch = async (url, options = {}) => {
    requests.push({ url, method: options.method ?? 'GET', headers: options.headers ?? {}, signal: options.signal });
    const answer = answers.shift();
    if (answer === undefined) throw new Error(`unexpected request ${url}`);
    if (answer instanceof Error) throw answer;
    return typeof answer === 'function' ? answer() : answer;
  };
  return requests;
}

describe('service client', () => {
  let storage;
  const originalFetch = globalThis.fetch;
  beforeEach(() => {
    storage = new FakeStorage();
    useStorage(storage);
  });
  afterEach(() => {
    globalThis.fetch = originalFetch;
  });

  it('logs in at the default base URL, without credentials, and keeps the token in memory only', async () => {
    updateSettings({ apiBaseUrl: 'https://elsewhere.example/api' });
    const requests = fakeFetch(loginOk('secret'));
    await ensureToken();
    assert.deepEqual(requests.map((r) => [r.method, r.url, r.headers]), [['POST', `${BASE}/api/auth/bot-login`, {}]]);
    assert.equal(currentSettings().userToken, 'secret');
    assert.equal(currentSettings().apiBaseUrl, BASE);
    assert.doesNotMatch(storage.getItem(SETTINGS_STORAGE_KEY), /secret/);
    assert.deepEqual(authHeader(), { Authorization: 'Bearer secret' });
    await ensureToken(); // holds a token: no second login
    assert.equal(requests.length, 1);
  });

  const loginFailures = [
    ['an unsuccessful status', json(500, {}), 'bot login failed: 500'],
    ['a refusal with a message', json(200, { success: false, message: '服务维护中' }), '服务维护中'],
    ['an empty token, with a message', json(200, { success: true, data: { token: '' }, message: 'no token' }), 'no token'],
    ['an empty token, without a message', json(200, { success: true, data: { token: '' } }), 'bot login failed'],
    ['no data', json(200, { success: true }), 'bot login failed'],
    ['success not true', json(200, { success: 'yes', data: { token: 't' } }), 'bot login failed'],
  ];
  for (const [name, answer, message] of loginFailures) {
    it(`fails the login on ${name}`, async () => {
      fakeFetch(answer);
      await assert.rejects(botLogin(), { message });
      assert.equal(currentSettings().userToken, '');
    });
  }

  it('fails the login with the parser’s error on a body that is not JSON', async () => {
    fakeFetch(new Response('<html>', { status: 200 }));
    await assert.rejects(botLogin(), SyntaxError);
  });

  it('renews the token once on 401 and reports the second 401', async () => {
    updateSettings({ userToken: 'old' });
    const requests = fakeFetch(json(401, {}), loginOk('new'), json(401, {}));
    await assert.rejects(fetchMembers(), { message: 'member list failed: 401' });
    assert.deepEqual(requests.map((r) => [r.method, r.url.replace(BASE, ''), r.headers.Authorization]), [
      ['GET', '/api/murra/danmaku/members', 'Bearer old'],
      ['POST', '/api/auth/bot-login', undefined],
      ['GET', '/api/murra/danmaku/members', 'Bearer new'],
    ]);
  });

  it('gives the list after a renewed token', async () => {
    updateSettings({ userToken: 'old', apiBaseUrl: 'https://elsewhere.example/api' });
    const requests = fakeFetch(json(401, {}), loginOk('new'), json(200, { data: { list: [{ murraUserId: 'm1' }] } }));
    assert.deepEqual(await fetchMembers(), [{ murraUserId: 'm1' }]);
    assert.equal(requests[0].url, 'https://elsewhere.example/api/api/murra/danmaku/members');
    assert.equal(requests[2].url, `${BASE}/api/murra/danmaku/members`); // the login reset the base
  });

  it('does not log in on other failures', async () => {
    updateSettings({ userToken: 't' });
    const requests = fakeFetch(json(403, {}));
    await assert.rejects(fetchMembers(), { message: 'member list failed: 403' });
    assert.equal(requests.length, 1);
  });

  it('reads a missing data or list as no members', async () => {
    updateSettings({ userToken: 't' });
    for (const body of [{}, { data: {} }, { data: null }, { data: { list: 'x' } }, null]) {
      fakeFetch(json(200, body));
      assert.deepEqual(await fetchMembers(), []);
    }
  });

  it('percent-encodes query values as URI components', async () => {
    updateSettings({ userToken: 't' });
    const requests = fakeFetch(json(200, { data: { channelId: 'c' } }), json(200, ''));
    await fetchMemberChannel("a b/c?d&e=中文!~*'()_-.\uD800");
    await openMessageStream('频道 1/2', new AbortController());
    assert.equal(
      requests[0].url,
      `${BASE}/api/murra/danmaku/member-channel?murraUserId=a%20b%2Fc%3Fd%26e%3D%E4%B8%AD%E6%96%87!~*'()_-.%EF%BF%BD`,
    );
    assert.equal(requests[1].url, `${BASE}/api/murra/danmaku/stream?channelId=%E9%A2%91%E9%81%93%201%2F2`);
    assert.deepEqual(requests[1].headers, { Authorization: 'Bearer t' });
  });

  it('gives the channel lookup’s status, and its data only on success; a 401 brings no login', async () => {
    updateSettings({ userToken: 't' });
    const requests = fakeFetch(
      json(401, {}),
      json(200, { data: { channelId: 'c1', channelName: 'Lobby' } }),
      json(200, {}),
      new Response('nope', { status: 200 }),
    );
    assert.deepEqual(await fetchMemberChannel('m'), { status: 401 });
    assert.deepEqual(await fetchMemberChannel('m'), { status: 200, data: { channelId: 'c1', channelName: 'Lobby' } });
    assert.deepEqual(await fetchMemberChannel('m'), { status: 200, data: undefined });
    await assert.rejects(fetchMemberChannel('m'), SyntaxError);
    assert.equal(requests.length, 4);
  });

  it('binds the stream to its abort handle', async () => {
    updateSettings({ userToken: 't' });
    const handle = new AbortController();
    const requests = fakeFetch(new Response('event: message\n'));
    await openMessageStream('c', handle);
    assert.equal(requests[0].signal, handle.signal);
  });
});
