// The four endpoints the program uses, under /miniprogram-api.

import { HttpError, sendError, sendJson, sleep } from './http.js';

export const API_PREFIX = '/miniprogram-api';
const KEEP_ALIVE_MS = 15000;

const ROUTES = {
  '/api/auth/bot-login': { method: 'POST', endpoint: 'bot-login', handler: botLogin },
  '/api/murra/danmaku/members': { method: 'GET', endpoint: 'members', handler: members, auth: true },
  '/api/murra/danmaku/member-channel': { method: 'GET', endpoint: 'member-channel', handler: memberChannel, auth: true },
  '/api/murra/danmaku/stream': { method: 'GET', endpoint: 'stream', handler: stream, auth: true },
};

function botLogin(community, request, response) {
  sendJson(response, 200, { success: true, data: { token: community.issueToken() } });
}

function members(community, request, response) {
  sendJson(response, 200, { success: true, data: { list: community.members } });
}

function requiredQuery(url, name) {
  const value = url.searchParams.get(name);
  if (value === null || value === '') throw new HttpError(400, `query parameter ${name} is required`);
  return value;
}

function memberChannel(community, request, response, url) {
  const channel = community.channelOf(requiredQuery(url, 'murraUserId'));
  sendJson(response, 200, { success: true, data: channel ? { ...channel } : null });
}

function stream(community, request, response, url) {
  const channelId = requiredQuery(url, 'channelId');
  if (!community.channels.has(channelId)) throw new HttpError(404, `no voice channel ${channelId}`);
  response.writeHead(200, {
    'content-type': 'text/event-stream; charset=utf-8',
    'cache-control': 'no-cache',
    connection: 'keep-alive',
  });
  response.flushHeaders();
  community.addStream(channelId, response);
  // Comments keep idle connections from being closed by proxies; the
  // program ignores blocks without an event line.
  const keepAlive = setInterval(() => response.write(': keep-alive\n\n'), KEEP_ALIVE_MS);
  response.on('close', () => {
    clearInterval(keepAlive);
    community.removeStream(channelId, response);
  });
}

/** Answers one request under the API prefix. */
export async function handleApi(community, request, response, url) {
  const path = url.pathname.slice(API_PREFIX.length);
  const route = ROUTES[path];
  community.record({
    time: Date.now(),
    method: request.method,
    path,
    query: Object.fromEntries(url.searchParams),
    authorization: request.headers.authorization ?? null,
  });
  if (!route) throw new HttpError(404, `no such endpoint: ${path}`);
  if (request.method !== route.method) throw new HttpError(405, `${path} takes ${route.method}`);

  const fault = community.takeFault(route.endpoint);
  if (fault?.delayMs) await sleep(fault.delayMs);
  if (fault?.bodyDelayMs) {
    // Headers now, body later: the answer is what was true when asked.
    const end = response.end.bind(response);
    response.end = (...args) => {
      response.flushHeaders();
      setTimeout(() => end(...args), fault.bodyDelayMs);
      return response;
    };
  }
  if (fault?.drop) {
    response.destroy(); // as a network failure looks to the client
    return;
  }
  if (fault?.status) {
    if (fault.rawBody !== undefined) response.writeHead(fault.status, { 'content-type': 'text/html' }).end(fault.rawBody);
    else if (fault.body !== undefined) sendJson(response, fault.status, fault.body);
    else sendError(response, fault.status, `scripted status ${fault.status}`);
    return;
  }
  if (route.auth && !community.authorized(request.headers.authorization)) {
    sendError(response, 401, 'missing or unknown token');
    return;
  }
  route.handler(community, request, response, url);
}
