import { strict as assert } from 'node:assert';
import { afterEach, beforeEach, describe, it } from 'node:test';

import * as bridge from '../../pages/assets/bridge.js';

// A stand-in for the web view's message handler: records each message and
// answers like the shell (listener ids for event.listen, null otherwise).
function fakeShell() {
  const messages = [];
  let nextId = 1;
  return {
    messages,
    postMessage(message) {
      messages.push(message);
      if (message.cmd === 'window.hide') {
        return Promise.reject(new Error('Command window.hide not allowed by ACL'));
      }
      return Promise.resolve(message.cmd === 'event.listen' ? nextId++ : null);
    },
  };
}

describe('bridge', () => {
  let shell;
  beforeEach(() => {
    shell = fakeShell();
    globalThis.webkit = { messageHandlers: { murra: shell } };
  });
  afterEach(() => {
    delete globalThis.webkit;
  });

  it('sends commands and facilities as { cmd, args } and passes answers and errors on', async () => {
    assert.equal(await bridge.invoke('show_main_window'), null);
    await bridge.emit('danmaku-settings', { fontSize: 32 });
    await bridge.emitTo('danmaku', 'ping');
    await bridge.setWindowTitle('MURRA 弹幕层');
    await assert.rejects(bridge.invoke('window.hide'), { message: 'Command window.hide not allowed by ACL' });
    assert.deepEqual(shell.messages, [
      { cmd: 'show_main_window', args: {} },
      { cmd: 'event.emit', args: { event: 'danmaku-settings', payload: { fontSize: 32 } } },
      { cmd: 'event.emit_to', args: { target: 'danmaku', event: 'ping', payload: null } },
      { cmd: 'window.set_title', args: { title: 'MURRA 弹幕层' } },
      { cmd: 'window.hide', args: {} },
    ]);
  });

  it('delivers events to every handler of that event until it stops listening', async () => {
    const seen = [];
    const stopFirst = await bridge.listen('danmaku-message', (payload) => seen.push(['first', payload]));
    await bridge.listen('danmaku-message', (payload) => seen.push(['second', payload]));
    await bridge.listen('danmaku-settings', () => seen.push(['settings']));

    globalThis.__murraDeliver('danmaku-message', { content: 'hi' });
    await stopFirst();
    globalThis.__murraDeliver('danmaku-message', { content: 'again' });
    globalThis.__murraDeliver('nobody-listens', {});

    assert.deepEqual(seen, [
      ['first', { content: 'hi' }],
      ['second', { content: 'hi' }],
      ['second', { content: 'again' }],
    ]);
    assert.deepEqual(shell.messages.at(-1), { cmd: 'event.unlisten', args: { event: 'danmaku-message', id: 1 } });
  });

  it('keeps delivering to the other handlers when one throws', async () => {
    const seen = [];
    const originalError = console.error;
    const logged = [];
    console.error = (error) => logged.push(error.message);
    try {
      await bridge.listen('boom', () => {
        throw new Error('broken handler');
      });
      await bridge.listen('boom', (payload) => seen.push(payload));
      globalThis.__murraDeliver('boom', 7);
    } finally {
      console.error = originalError;
    }
    assert.deepEqual(seen, [7]);
    assert.deepEqual(logged, ['broken handler']);
  });

  it('hands close requests to the handler as a request object', async () => {
    let request;
    await bridge.onCloseRequested((r) => (request = r));
    globalThis.__murraDeliver('close-requested', null);
    assert.equal(typeof request.preventDefault, 'function');
  });

  it('rejects when the page runs outside the shell', async () => {
    delete globalThis.webkit;
    await assert.rejects(bridge.invoke('exit_app'), { message: 'the shell bridge is not available' });
  });
});
