// The control API for tests, under /__control/, answered to loopback only:
// it scripts members and channels, pushes messages (one or a batch) or raw
// bytes to open streams, ends or cuts streams, forces statuses and delays,
// reads the log.

import { HttpError, readJson, sendJson } from './http.js';

export const CONTROL_PREFIX = '/__control/';

function text(value, name) {
  if (typeof value !== 'string') throw new HttpError(400, `${name} must be a text`);
  return value;
}

const ROUTES = {
  'POST reset': (community) => {
    community.reset();
    return {};
  },
  'PUT members': (community, body) => {
    if (!Array.isArray(body.list)) throw new HttpError(400, 'list must be an array of members');
    community.setMembers(body.list);
    return { members: community.members.length };
  },
  'PUT presence': (community, body) => {
    community.setPresence(text(body.murraUserId, 'murraUserId'), body.channelId ?? '', body.channelName);
    return { channel: community.channelOf(body.murraUserId) };
  },
  'POST push': (community, body) => {
    const channelId = text(body.channelId, 'channelId');
    if (body.message !== undefined) return { streams: community.broadcast(channelId, body.message) };
    if (body.messages !== undefined) {
      // Many in one request: a test can keep up hundreds a second without a
      // round trip for each.
      if (!Array.isArray(body.messages)) throw new HttpError(400, 'messages must be an array');
      return { streams: community.broadcastMany(channelId, body.messages) };
    }
    if (body.raw !== undefined) return { streams: community.writeRaw(channelId, Buffer.from(text(body.raw, 'raw'))) };
    if (body.rawBase64 !== undefined) {
      return { streams: community.writeRaw(channelId, Buffer.from(text(body.rawBase64, 'rawBase64'), 'base64')) };
    }
    throw new HttpError(400, 'push needs message, messages, raw or rawBase64');
  },
  'POST end': (community, body) => {
    community.endStreams(body.channelId);
    return {};
  },
  'POST cut': (community, body) => {
    community.cutStreams(body.channelId);
    return {};
  },
  'POST fault': (community, body) => {
    const endpoint = text(body.endpoint, 'endpoint');
    if (!['bot-login', 'members', 'member-channel', 'stream'].includes(endpoint)) {
      throw new HttpError(400, `unknown endpoint ${endpoint}`);
    }
    community.addFault(endpoint, body);
    return {};
  },
  'POST revoke-tokens': (community) => {
    community.tokens.clear();
    return {};
  },
  'GET log': (community) => ({ requests: community.log }),
  'GET streams': (community) =>
    Object.fromEntries([...community.streams].map(([channelId, open]) => [channelId, open.size])),
};

export async function handleControl(community, request, response, url) {
  const route = ROUTES[`${request.method} ${url.pathname.slice(CONTROL_PREFIX.length)}`];
  if (!route) throw new HttpError(404, `no such control: ${request.method} ${url.pathname}`);
  // Raw pushes may be large on purpose: tests send over-long blocks.
  const body = request.method === 'GET' ? {} : await readJson(request, 16 << 20);
  if (body === null || typeof body !== 'object') throw new HttpError(400, 'request body must be a JSON object');
  sendJson(response, 200, route(community, body));
}
