// The local danmaku service, started for a test with its control API, on a
// free port. The control API scripts what the program will see.

import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { startProcess } from '../../desktop/lib/processes.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

export async function startService({ host = '127.0.0.1', port = 0, demo = false } = {}) {
  const args = [join(root, 'service', 'server.js'), '--host', host, '--port', String(port), '--control'];
  if (demo) args.push('--demo');
  const handle = startProcess(process.execPath, args);
  const lines = createInterface({ input: handle.child.stdout });
  const errors = [];
  createInterface({ input: handle.child.stderr }).on('line', (line) => errors.push(line));
  const base = await new Promise((resolvePromise, reject) => {
    lines.on('line', (line) => {
      const match = /listening on (\S+)/.exec(line);
      if (match) resolvePromise(match[1]);
    });
    handle.exited.then(() => reject(new Error(`the service ended: ${errors.join('\n')}`)));
  });
  const origin = new URL(base).origin;

  async function control(method, path, body) {
    const response = await fetch(`${origin}/__control/${path}`, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`control ${path}: ${answer.message}`);
    return answer;
  }

  return {
    base, // the API base URL, as the pages' apiBaseUrl holds it
    origin,
    errors,
    setMembers: (list) => control('PUT', 'members', { list }),
    setPresence: (murraUserId, channelId, channelName) => control('PUT', 'presence', { murraUserId, channelId, channelName }),
    push: (channelId, message) => control('POST', 'push', { channelId, message }),
    pushMany: (channelId, messages) => control('POST', 'push', { channelId, messages }),
    pushRaw: (channelId, raw) => control('POST', 'push', { channelId, raw }),
    pushBytes: (channelId, bytes) => control('POST', 'push', { channelId, rawBase64: Buffer.from(bytes).toString('base64') }),
    endStreams: (channelId) => control('POST', 'end', { channelId }),
    cutStreams: (channelId) => control('POST', 'cut', { channelId }),
    fault: (endpoint, fault) => control('POST', 'fault', { endpoint, ...fault }),
    revokeTokens: () => control('POST', 'revoke-tokens', {}),
    streams: () => control('GET', 'streams'),
    log: async () => (await control('GET', 'log')).requests,
    reset: () => control('POST', 'reset', {}),
    stop: () => handle.stop(),
  };
}
