// Clients of the browser source's server, on raw TCP, so that a test can
// send any request, stop reading or trickle its bytes, and what a process
// listens on.

import { readFile, readdir, readlink } from 'node:fs/promises';
import { connect } from 'node:net';

/**
 * Sends `request` and collects what comes back until the server closes the
 * connection, or until `timeout`: { text, closed } where closed says the
 * server ended it.
 */
export function exchange(port, request, { timeout = 10000 } = {}) {
  return new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      text += chunk;
    });
    const timer = setTimeout(() => {
      socket.destroy();
      resolve({ text, closed: false });
    }, timeout);
    const closed = () => {
      clearTimeout(timer);
      resolve({ text, closed: true });
    };
    socket.on('end', closed);
    socket.on('error', closed);
    socket.write(request);
  });
}

/** A GET of `path` with the Host a browser on the source's URL sends, and `headers`. */
export function getRequest(port, path, headers = {}) {
  const lines = [`GET ${path} HTTP/1.1`, `Host: 127.0.0.1:${port}`];
  for (const [name, value] of Object.entries(headers)) lines.push(`${name}: ${value}`);
  return `${lines.join('\r\n')}\r\n\r\n`;
}

/**
 * The event stream at `path`, read as a page's EventSource reads it: the
 * status, every event as { event, data, at } (data parsed; `at` when it
 * arrived, in epoch milliseconds), the heartbeats, and whether the server
 * closed it.
 */
export function openStream(port, path) {
  const socket = connect(port, '127.0.0.1');
  socket.setEncoding('utf8');
  const stream = {
    socket,
    status: null,
    events: [],
    heartbeats: 0,
    closed: false,
    ended: new Promise((resolve) => {
      socket.on('close', () => {
        stream.closed = true;
        resolve();
      });
    }),
    /** The contents of the danmaku-message events, in order. */
    contents: () => stream.events.filter((e) => e.event === 'danmaku-message').map((e) => e.data.content),
    /** Stops reading, as a stalled page does: the kernel's buffers fill up. */
    pause: () => socket.pause(),
    resume: () => socket.resume(),
    close: () => socket.destroy(),
  };
  let pending = '';
  let inBody = false;
  socket.on('data', (chunk) => {
    const at = performance.timeOrigin + performance.now();
    pending += chunk;
    if (!inBody) {
      const end = pending.indexOf('\r\n\r\n');
      if (end < 0) return;
      stream.status = Number(/^HTTP\/1\.1 (\d{3})/.exec(pending)?.[1]);
      pending = pending.slice(end + 4);
      inBody = true;
    }
    let blockEnd;
    while ((blockEnd = pending.indexOf('\n\n')) >= 0) {
      const block = pending.slice(0, blockEnd);
      pending = pending.slice(blockEnd + 2);
      const fields = {};
      for (const line of block.split('\n')) {
        const colon = line.indexOf(':');
        if (colon === 0) stream.heartbeats += 1;
        else if (colon > 0) fields[line.slice(0, colon)] = line.slice(colon + 1).replace(/^ /, '');
      }
      if (fields.event) stream.events.push({ event: fields.event, data: JSON.parse(fields.data), at });
    }
  });
  socket.on('error', () => {});
  socket.write(getRequest(port, path, { Accept: 'text/event-stream' }));
  return stream;
}

/** The TCP ports the process `pid` listens on, read from /proc. */
export async function listeningPorts(pid) {
  const inodes = new Set();
  for (const fd of await readdir(`/proc/${pid}/fd`).catch(() => [])) {
    const target = await readlink(`/proc/${pid}/fd/${fd}`).catch(() => '');
    const match = /^socket:\[(\d+)\]$/.exec(target);
    if (match) inodes.add(match[1]);
  }
  const ports = new Set();
  for (const table of ['tcp', 'tcp6']) {
    const text = await readFile(`/proc/${pid}/net/${table}`, 'utf8').catch(() => '');
    for (const line of text.split('\n').slice(1)) {
      const columns = line.trim().split(/\s+/);
      // State 0A is LISTEN; the tenth column is the socket's inode.
      if (columns[3] === '0A' && inodes.has(columns[9])) ports.add(parseInt(columns[1].split(':')[1], 16));
    }
  }
  return [...ports].sort((a, b) => a - b);
}
