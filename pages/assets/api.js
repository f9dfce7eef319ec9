// The danmaku service's client. Every request but the bot login carries the
// current record's token, and goes to the record's base URL as it is at the
// moment the request is built.

import { DEFAULT_SETTINGS } from './settings.js';
import { currentSettings, updateSettings } from './store.js';

const PATHS = {
  login: '/api/auth/bot-login',
  members: '/api/murra/danmaku/members',
  channel: '/api/murra/danmaku/member-channel',
  stream: '/api/murra/danmaku/stream',
};

const ok = (status) => status >= 200 && status <= 299;

// A query value as a URI component: UTF-8, everything but A-Z a-z 0-9 and
// - _ . ! ~ * ' ( ) percent-encoded. A lone surrogate has no UTF-8 form; it
// becomes U+FFFD instead of failing the request.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const queryValue = (text) => encodeURIComponent(String(text).replace(LONE_SURROGATE, '\uFFFD'));

const serviceUrl = (path) => `${currentSettings().apiBaseUrl}${path}`;

/** The Authorization header of every request but the bot login. */
export function authHeader() {
  return { Authorization: `Bearer ${currentSettings().userToken}` };
}

/** Logs in unless the record already holds a token. */
export async function ensureToken() {
  if (!currentSettings().userToken) await botLogin();
}

/** Gets a new token from the default service and makes it the record's. */
export async function botLogin() {
  const base = DEFAULT_SETTINGS.apiBaseUrl;
  const response = await fetch(`${base}${PATHS.login}`, { method: 'POST' });
  if (!ok(response.status)) throw new Error(`bot login failed: ${response.status}`);
  const body = await response.json();
  const token = body?.data?.token;
  if (body?.success !== true || typeof token !== 'string' || token === '') {
    const reason = body?.message;
    throw new Error(typeof reason === 'string' && reason !== '' ? reason : 'bot login failed');
  }
  updateSettings({ apiBaseUrl: base, userToken: token });
}

/** The member list; a 401 gets exactly one new login and one more try. */
export async function fetchMembers() {
  const get = () => fetch(serviceUrl(PATHS.members), { headers: authHeader() });
  let response = await get();
  if (response.status === 401) {
    response.body?.cancel().catch(() => {});
    updateSettings({ userToken: '' });
    await botLogin();
    response = await get(); // built anew: new base URL and token
  }
  if (!ok(response.status)) throw new Error(`member list failed: ${response.status}`);
  const list = (await response.json())?.data?.list;
  return Array.isArray(list) ? list : [];
}

/**
 * { status } for an unsuccessful answer, { status, data } otherwise, where
 * data is the member's channel or undefined. A 401 here leads to no login.
 */
export async function fetchMemberChannel(memberId) {
  const url = `${serviceUrl(PATHS.channel)}?murraUserId=${queryValue(memberId)}`;
  const response = await fetch(url, { headers: authHeader() });
  if (!ok(response.status)) {
    response.body?.cancel().catch(() => {});
    return { status: response.status };
  }
  const body = await response.json();
  return { status: response.status, data: body?.data ?? undefined };
}

/** Opens a channel's message stream; aborting `handle` ends request and body. */
export function openMessageStream(channelId, handle) {
  const url = `${serviceUrl(PATHS.stream)}?channelId=${queryValue(channelId)}`;
  return fetch(url, { headers: authHeader(), signal: handle.signal });
}
