// Talking to a running program's instance socket the way a later start does.

import { once } from 'node:events';
import { connect } from 'node:net';
import { join } from 'node:path';

/** The instance socket of a program started with `home` (from makeHome). */
export const instanceSocket = (home) => join(home.env.XDG_RUNTIME_DIR, 'app.murra.danmaku', 'instance.sock');

const u32 = (n) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
};
const text = (s) => {
  const bytes = Buffer.from(s);
  return Buffer.concat([u32(bytes.length), bytes]);
};

/** A hand-over message as a later start sends it. */
export function handoverMessage(args, folder) {
  const body = Buffer.concat([u32(args.length), ...args.map(text), text(folder)]);
  return Buffer.concat([Buffer.from('MDI1'), u32(body.length), body]);
}

/**
 * Connects to the socket; `send(bytes)` writes, `answer()` resolves with
 * everything the program sent until it closed the connection.
 */
export async function peer(path) {
  const socket = connect({ path });
  await once(socket, 'connect');
  const chunks = [];
  socket.on('data', (chunk) => chunks.push(chunk));
  const closed = once(socket, 'close');
  return {
    send: (bytes) => new Promise((resolve) => socket.write(bytes, resolve)),
    answer: async () => {
      await closed;
      return Buffer.concat(chunks).toString('latin1');
    },
    destroy: () => socket.destroy(),
  };
}
