// What the service knows: members, voice channels, who is where, the open
// message streams, the tokens it issued, and (for tests) scripted faults and
// a log of requests.

import { randomBytes } from 'node:crypto';

const LOG_LIMIT = 2000;

export class Community {
  members = [];
  channels = new Map(); // channelId -> { channelId, channelName }
  presence = new Map(); // murraUserId -> channelId
  streams = new Map(); // channelId -> Set of open stream responses
  tokens = new Set();
  faults = new Map(); // endpoint -> queue of { status, delayMs, bodyDelayMs, body, rawBody, drop }
  log = [];
  #nextMessageId = 1;

  reset() {
    for (const channelId of this.streams.keys()) this.endStreams(channelId);
    this.members = [];
    this.channels.clear();
    this.presence.clear();
    this.tokens.clear();
    this.faults.clear();
    this.log = [];
  }

  setMembers(list) {
    this.members = list.map((member) => ({ ...member }));
  }

  addChannel(channelId, channelName = '') {
    this.channels.set(channelId, { channelId, channelName });
  }

  /** Puts a member into a channel, or out of voice for an empty channelId. */
  setPresence(murraUserId, channelId, channelName) {
    if (!channelId) {
      this.presence.delete(murraUserId);
      return;
    }
    if (!this.channels.has(channelId) || channelName !== undefined) {
      this.addChannel(channelId, channelName ?? this.channels.get(channelId)?.channelName ?? '');
    }
    this.presence.set(murraUserId, channelId);
  }

  channelOf(murraUserId) {
    const channelId = this.presence.get(murraUserId);
    return channelId ? this.channels.get(channelId) : null;
  }

  membersIn(channelId) {
    return this.members.filter((member) => this.presence.get(member.murraUserId) === channelId);
  }

  issueToken() {
    const token = randomBytes(24).toString('base64url');
    this.tokens.add(token);
    return token;
  }

  /** Whether an Authorization header carries a token this service issued. */
  authorized(header) {
    const match = /^Bearer (.+)$/.exec(header ?? '');
    return match !== null && this.tokens.has(match[1]);
  }

  addStream(channelId, response) {
    if (!this.streams.has(channelId)) this.streams.set(channelId, new Set());
    this.streams.get(channelId).add(response);
  }

  removeStream(channelId, response) {
    this.streams.get(channelId)?.delete(response);
  }

  streamCount(channelId) {
    return this.streams.get(channelId)?.size ?? 0;
  }

  /** Sends one chat message to the channel's open streams; gives how many. */
  broadcast(channelId, message) {
    return this.broadcastMany(channelId, [message]);
  }

  /** Sends chat messages, in order and in one write, to the channel's open streams; gives how many. */
  broadcastMany(channelId, messages) {
    const blocks = messages.map((message) => {
      const full = { id: String(this.#nextMessageId++), channelId, createdAt: new Date().toISOString(), ...message };
      return `event: message\ndata: ${JSON.stringify(full)}\n\n`;
    });
    return this.writeRaw(channelId, blocks.join(''));
  }

  /** Writes bytes as they are to the channel's open streams; gives how many. */
  writeRaw(channelId, bytes) {
    const open = this.streams.get(channelId) ?? new Set();
    for (const response of open) response.write(bytes);
    return open.size;
  }

  /** Ends streams cleanly (all, or one channel's). */
  endStreams(channelId) {
    for (const [id, open] of this.streams) {
      if (channelId !== undefined && id !== channelId) continue;
      for (const response of open) response.end();
      open.clear();
    }
  }

  /** Breaks stream connections, as a network failure would. */
  cutStreams(channelId) {
    for (const [id, open] of this.streams) {
      if (channelId !== undefined && id !== channelId) continue;
      for (const response of open) response.destroy();
      open.clear();
    }
  }

  addFault(endpoint, { status, delayMs = 0, bodyDelayMs = 0, body, rawBody, drop = false, count = 1 }) {
    if (!this.faults.has(endpoint)) this.faults.set(endpoint, []);
    const fault = { status, delayMs, bodyDelayMs, body, rawBody, drop };
    for (let i = 0; i < count; i++) this.faults.get(endpoint).push(fault);
  }

  takeFault(endpoint) {
    return this.faults.get(endpoint)?.shift();
  }

  record(entry) {
    this.log.push(entry);
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
  }
}
