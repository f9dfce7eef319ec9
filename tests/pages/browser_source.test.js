import { strict as assert } from 'node:assert';
import { readFile } from 'node:fs/promises';
import { runInThisContext } from 'node:vm';
import { afterEach, beforeEach, describe, it, mock } from 'node:test';

import { isSourcePort, isSourceToken, readPort, sourceProblem, sourcesText } from '../../pages/assets/browser_source.js';

const shimText = await readFile(new URL('../../pages/assets/browser_source_shim.js', import.meta.url), 'utf8');
// The page loads it as a classic script, not as a module.
const runShim = () => runInThisContext(shimText, { filename: 'browser_source_shim.js' });

// The browser's EventSource as the shim uses it; `play` sends an event from
// the server, `fail` reports an error with the state the browser leaves.
class FakeEventSource {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static opened = [];

  constructor(url) {
    this.url = url;
    this.readyState = FakeEventSource.CONNECTING;
    this.listeners = new Map();
    FakeEventSource.opened.push(this);
  }
  addEventListener(type, listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  play(type, data) {
    for (const listener of this.listeners.get(type) ?? []) listener({ data });
  }
  fail(readyState) {
    this.readyState = readyState;
    this.play('error');
  }
}

describe('the browser source in words', () => {
  it('takes a port only as a whole number the source may listen on', () => {
    const cases = [
      ['27270', 27270], [' 1024 ', 1024], ['65535', 65535], ['1023', null], ['65536', null],
      ['', null], ['27270.5', null], ['2e4', null], ['-8080', null], ['８０８０', null], ['0x7000', null],
    ];
    for (const [text, port] of cases) assert.equal(readPort(text), port, text);
    assert.ok(isSourcePort(27270));
    assert.ok(!isSourcePort('27270'));
    assert.ok(isSourceToken('0123456789abcdef0123456789abcdef'));
    assert.ok(!isSourceToken('0123456789ABCDEF0123456789ABCDEF'));
  });

  it('says why the source does not listen, with the port', () => {
    assert.equal(sourceProblem({ port: 27270, error: null }), '');
    assert.equal(sourceProblem(null), '');
    assert.equal(sourceProblem({ port: 8080, error: { reason: 'port-taken', message: '127.0.0.1:8080: Address already in use' } }),
      '端口 8080 已被其他程序占用，请换一个端口，或关闭占用它的程序');
    assert.equal(sourceProblem({ port: 8080, error: { reason: 'failed', message: 'no sockets' } }), '浏览器源无法启动：no sockets');
    assert.equal(sourcesText(0), '还没有浏览器源连接');
    assert.equal(sourcesText(2), '已连接 2 个浏览器源');
  });
});

describe('the bridge shim of the browser source', () => {
  let delivered;
  let errors;
  const originalError = console.error;
  beforeEach(() => {
    mock.timers.enable({ apis: ['setTimeout'] });
    FakeEventSource.opened = [];
    delivered = [];
    errors = [];
    console.error = (...args) => errors.push(args.join(' '));
    globalThis.EventSource = FakeEventSource;
    globalThis.document = { documentElement: { style: { visibility: '' } } };
    globalThis.__murraDeliver = (event, payload) => delivered.push([event, payload]);
    runShim();
  });
  afterEach(() => {
    mock.timers.reset();
    console.error = originalError;
    for (const name of ['EventSource', 'document', '__murraDeliver', 'webkit']) delete globalThis[name];
  });

  const call = (cmd, args = {}) => globalThis.webkit.messageHandlers.murra.postMessage({ cmd, args });

  it('answers what OBS has no use for as done, and nothing else', async () => {
    assert.equal(await call('window.set_title', { title: 'MURRA 弹幕层' }), null);
    assert.equal(await call('set_overlay_click_through'), null);
    assert.equal(await call('event.emit', { event: 'x' }), null);
    for (const cmd of ['exit_app', 'show_main_window', 'constructor', '__proto__', undefined]) {
      await assert.rejects(call(cmd), { message: `unknown command: ${cmd}` });
    }
    assert.equal(FakeEventSource.opened.length, 0);
  });

  it('opens the stream once the page listens, and hands it the broadcasts', async () => {
    const ids = [await call('event.listen', { event: 'danmaku-settings' }), await call('event.listen', { event: 'danmaku-message' })];
    assert.deepEqual(ids, [1, 2]);
    assert.equal(FakeEventSource.opened.length, 0, 'opened before every listener is in place');
    mock.timers.tick(0);
    assert.equal(FakeEventSource.opened.length, 1);
    const [stream] = FakeEventSource.opened;
    assert.equal(stream.url, 'events');

    stream.play('danmaku-settings', '{"fontSize":40}');
    stream.play('danmaku-message', '{"content":"<b>你好</b>"}');
    stream.play('danmaku-clear', 'null');
    stream.play('danmaku-message', 'not json');
    stream.play('message', '{"content":"unnamed"}');
    assert.deepEqual(delivered, [
      ['danmaku-settings', { fontSize: 40 }],
      ['danmaku-message', { content: '<b>你好</b>' }],
      ['danmaku-clear', null],
    ]);
    assert.deepEqual(errors, ['dropped a danmaku-message event that is not JSON']);

    // The overlay window's visibility is the page's own.
    stream.play('overlay-visibility', '{"visible":false}');
    assert.equal(document.documentElement.style.visibility, 'hidden');
    stream.play('overlay-visibility', '{"visible":true}');
    assert.equal(document.documentElement.style.visibility, '');
    await call('event.listen', { event: 'danmaku-clear' });
    mock.timers.tick(0);
    assert.equal(FakeEventSource.opened.length, 1);
  });

  it('opens the stream anew when the browser gives up on it, less often the longer that lasts', async () => {
    await call('event.listen', { event: 'danmaku-message' });
    mock.timers.tick(0);
    // A cut connection is the browser's to take up again.
    FakeEventSource.opened[0].fail(FakeEventSource.CONNECTING);
    mock.timers.tick(60_000);
    assert.equal(FakeEventSource.opened.length, 1);

    const waits = [];
    for (let attempt = 0; attempt < 6; attempt += 1) {
      const count = FakeEventSource.opened.length;
      FakeEventSource.opened.at(-1).fail(FakeEventSource.CLOSED);
      let waited = 0;
      while (FakeEventSource.opened.length === count) {
        mock.timers.tick(500);
        waited += 500;
      }
      waits.push(waited);
    }
    assert.deepEqual(waits, [1000, 2000, 4000, 8000, 10_000, 10_000]);
    // Once it is open again, the next refusal starts from the shortest wait.
    FakeEventSource.opened.at(-1).play('open');
    FakeEventSource.opened.at(-1).fail(FakeEventSource.CLOSED);
    mock.timers.tick(1000);
    assert.equal(FakeEventSource.opened.length, 8);
    FakeEventSource.opened.at(-1).play('danmaku-message', '{"content":"back"}');
    assert.deepEqual(delivered, [['danmaku-message', { content: 'back' }]]);
  });
});

describe('the bridge shim in the program\'s own windows', () => {
  it('leaves the bridge that is there alone', () => {
    const murra = { postMessage: () => 'the shell' };
    globalThis.webkit = { messageHandlers: { murra } };
    try {
      runShim();
      assert.equal(globalThis.webkit.messageHandlers.murra, murra);
    } finally {
      delete globalThis.webkit;
    }
  });
});
