import { strict as assert } from 'node:assert';
import { once } from 'node:events';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as pause } from 'node:timers/promises';
import { after, afterEach, before, describe, it } from 'node:test';

import { launchBrowser } from '../browser/lib/browser.js';
import { invoke } from './lib/bridge_calls.js';
import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { makeHome } from './lib/program.js';
import { atStopAll, freePort, run, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { exchange, getRequest, listeningPorts, openStream } from './lib/source_clients.js';

// The overlay as an OBS browser source, in the real program: switched on in
// "更多设置", served on loopback to Debian's Chromium standing in for OBS's,
// and to raw clients that misbehave on purpose.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-a';

describe('the browser source', { skip }, () => {
  let desktop;
  let service;
  let browser;
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
    browser = await launchBrowser();
  });
  // One program at a time: a second start would hand over to the first.
  let running = null;
  afterEach(async () => {
    await running?.program.stop();
    running = null;
  });
  after(async () => {
    await browser?.close();
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  /**
   * The program with its member in the channel and its stream open; a
   * program started on a stored record finds its member by itself.
   */
  async function streaming(options = {}, { choose = true } = {}) {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', CHANNEL, 'Lobby');
    await running?.program.stop();
    const app = await startSession(desktop, options);
    running = app;
    if (choose) {
      await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
      await app.click('.member-item');
    }
    await waitFor(async () => (await service.streams())[CHANNEL] === 1, { what: 'the stream', timeout: 20000 });
    return app;
  }

  const value = (app, id) => app.control.evaluate(`document.getElementById(${JSON.stringify(id)}).value`);
  const text = (app, id) => app.control.evaluate(`document.getElementById(${JSON.stringify(id)}).textContent`);
  const state = (app) => invoke(app.control, 'get_browser_source');

  async function openMoreSettings(app) {
    await app.click('#open-more-settings');
    await app.until(`!document.getElementById('more-settings-view').hidden`, '更多设置');
  }

  /** A real click on a control of "更多设置", scrolled into view first as a user would. */
  async function clickControl(app, selector) {
    await app.control.evaluate(`(document.querySelector(${JSON.stringify(selector)}).scrollIntoView({ block: 'center' }), true)`);
    await app.click(selector);
  }

  /** Types a port into its field; with the switch off the field is there, only hidden. */
  function setPort(app, port) {
    return app.control.evaluate(`(() => {
      const input = document.getElementById('browser-source-port');
      input.value = '${port}';
      input.dispatchEvent(new Event('change'));
      return true;
    })()`);
  }

  /** Switches the source on in "更多设置" as a user does, on `port`; gives the URL shown. */
  async function switchOn(app, port) {
    await openMoreSettings(app);
    await setPort(app, port);
    await clickControl(app, '#browser-source');
    await app.until(`!document.getElementById('browser-source-fields').hidden`, 'the source’s fields');
    await app.until(`document.getElementById('browser-source-url').value.includes(':${port}/')`, 'the URL on the port');
    return value(app, 'browser-source-url');
  }

  /** A page in Chromium at `url`, sized as an OBS canvas, recording what it draws. */
  async function obsSource(url) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
    await page.goto(url);
    await page.evaluate(`(window.drawn = [], new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.drawn.push(node.textContent);
    }).observe(document.getElementById('danmaku-stage'), { childList: true }), true)`);
    return page;
  }

  const drawnIn = (page, text) => waitFor(async () => (await page.evaluate('window.drawn')).includes(text),
    { what: `"${text}" in the browser source`, timeout: 20000 });

  it('draws the overlay’s lines over a transparent page, and follows settings and the overlay', async () => {
    const app = await streaming();
    const url = await switchOn(app, await freePort());
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
    assert.equal(await text(app, 'browser-source-count'), '还没有浏览器源连接');

    const page = await obsSource(url);
    await app.until(`document.getElementById('browser-source-count').textContent === '已连接 1 个浏览器源'`, 'the count');
    await app.watchOverlay();
    await service.push(CHANNEL, { authorName: 'Bob', content: 'OBS 你好 <b>hi</b>' });
    await drawnIn(page, 'Bob: OBS 你好 <b>hi</b>');
    await app.waitForDrawn('Bob: OBS 你好 <b>hi</b>');
    assert.equal(await page.evaluate(`document.querySelector('.danmaku-item b')`), null, 'markup in a line');

    // Its pixels: lines on an otherwise transparent picture.
    await page.evaluate(`(() => {
      const item = document.querySelector('.danmaku-item');
      item.style.animationPlayState = 'paused';
      item.style.animationDelay = '-7s';
      return true;
    })()`);
    const folder = await mkdtemp(join(tmpdir(), 'murra-source-'));
    atStopAll(() => rm(folder, { recursive: true, force: true }));
    const file = join(folder, 'source.png');
    await writeFile(file, await page.screenshot({ omitBackground: true }));
    const rgba = await run('convert', [file, '-depth', '8', 'rgba:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
    let opaque = 0;
    for (let i = 3; i < rgba.length; i += 4) if (rgba[i] > 0) opaque += 1;
    const pixels = rgba.length / 4;
    assert.ok(opaque > 500, `only ${opaque} pixels drawn`);
    assert.ok(opaque < pixels / 20, `${opaque} of ${pixels} pixels are not transparent`);
    assert.equal(rgba[3], 0, 'the top left corner is not transparent');

    // Settings follow at once, lines in flight included.
    await app.click('#close-more-settings');
    await app.control.evaluate(`(document.getElementById('color').value = '#ff0000', true)`);
    await app.click('#save-settings');
    await waitFor(async () => (await page.evaluate(
      `getComputedStyle(document.querySelector('.danmaku-item')).color`)) === 'rgb(255, 0, 0)',
    { what: 'the browser source to take the colour' });

    // Out of voice the overlay hides, and so does the source.
    await service.setPresence('m1', null);
    await waitFor(async () => (await page.evaluate('document.documentElement.style.visibility')) === 'hidden',
      { what: 'the browser source to hide', timeout: 15000 });
    await service.setPresence('m1', CHANNEL, 'Lobby');
    await waitFor(async () => (await page.evaluate('document.documentElement.style.visibility')) === '',
      { what: 'the browser source to show again', timeout: 15000 });
    await page.close();
  });

  it('gives three sources every message once and in order, and drops a fourth that stopped reading', async () => {
    const app = await streaming();
    const port = await freePort();
    const url = new URL(await switchOn(app, port));
    const sources = [0, 1, 2, 3].map(() => openStream(port, `${url.pathname}events`));
    await waitFor(() => sources.every((s) => s.events.some((e) => e.event === 'danmaku-settings')),
      { what: 'four sources with the settings' });
    // Neither the service's token nor the source's own reaches a source.
    for (const event of sources[0].events) {
      assert.ok(!JSON.stringify(event.data).includes(url.pathname.slice(1, -1)));
      if (event.event === 'danmaku-settings') assert.equal(event.data.userToken, '');
    }
    const stalled = sources[3];
    stalled.pause();

    // Each message carries ballast the overlay ignores and the stream does not:
    // a stalled source falls behind by megabytes within the run.
    const ballast = 'x'.repeat(1500);
    const TOTAL = 2000;
    const PER_SECOND = 200;
    let sent = 0;
    const started = Date.now();
    while (sent < TOTAL) {
      const due = Math.min(TOTAL, Math.ceil(((Date.now() - started) * PER_SECOND) / 1000));
      const batch = [];
      for (let n = sent + 1; n <= due; n += 1) batch.push({ content: `#${n}`, ballast });
      if (batch.length > 0) await service.pushMany(CHANNEL, batch);
      sent = due;
      await pause(50); // the pace of the load
    }
    const expected = Array.from({ length: TOTAL }, (_, i) => `#${i + 1}`);
    const counts = () => sources.map((s) => `${s.contents().length}${s.closed ? ' (closed)' : ''}`).join(', ');
    for (const source of sources.slice(0, 3)) {
      await waitFor(() => source.contents().length >= TOTAL, { what: 'every message at a source', timeout: 30000 })
        .catch((error) => {
          throw new Error(`${error.message}; the sources have ${counts()}`);
        });
      assert.deepEqual(source.contents(), expected);
      assert.equal(source.closed, false);
    }
    await waitFor(async () => (await state(app)).sources === 3,
      { what: 'the stalled source to be dropped' });
    stalled.resume();
    await stalled.ended;
    const got = stalled.contents();
    assert.ok(got.length < TOTAL, `the stalled source got all ${got.length}`);
    assert.deepEqual(got, expected.slice(0, got.length));
    for (const source of sources) source.close();
  });

  it('refuses what is not the source page’s own without disturbing a source', async () => {
    const app = await streaming();
    const port = await freePort();
    const url = new URL(await switchOn(app, port));
    const healthy = openStream(port, `${url.pathname}events`);
    await waitFor(() => healthy.status === 200, { what: 'a healthy source' });
    const stillFlowing = async (what) => {
      await service.push(CHANNEL, { content: `after ${what}` });
      await waitFor(() => healthy.contents().includes(`after ${what}`), { what: `a line after ${what}` });
    };
    const status = (text) => Number(/^HTTP\/1\.1 (\d{3})/.exec(text)?.[1]);

    const cases = [
      ['a wrong token', getRequest(port, '/0123456789abcdef0123456789abcdef/'), 404],
      ['no token', getRequest(port, '/'), 404],
      ['a foreign Host', `GET ${url.pathname} HTTP/1.1\r\nHost: rebound.example:${port}\r\n\r\n`, 421],
      ['a POST', `POST ${url.pathname}events HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 0\r\n\r\n`, 405],
      ['oversized headers', getRequest(port, url.pathname, { 'X-Pad': 'a'.repeat(20000) }), 431],
    ];
    for (const [what, request, expected] of cases) {
      const answer = await exchange(port, request);
      assert.equal(status(answer.text), expected, what);
      assert.ok(answer.closed, `${what}: the connection stayed open`);
      assert.ok(!/access-control-/i.test(answer.text), what);
      await stillFlowing(what);
    }

    // A slow-loris client is cut off without a word, and the stream flows on.
    const trickle = openTrickle(port, `GET ${url.pathname} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`);
    await stillFlowing('a slow client');
    const cut = await trickle;
    assert.ok(cut.closed && cut.text === '' && cut.seconds < 15, `the slow client: ${JSON.stringify(cut)}`);

    // A page of another origin can neither read the page nor the stream.
    const foreign = await foreignPage(url.href);
    assert.deepEqual(foreign.results, { fetch: 'refused', stream: 'refused', page: 'refused' });
    await stillFlowing('a page of another origin');
    assert.equal((await state(app)).sources, 1);
    assert.equal(healthy.closed, false);
    healthy.close();
  });

  it('a source reconnects by itself after the program restarts, and a new link ends the old', async () => {
    const home = await makeHome();
    atStopAll(home.remove);
    const app = await streaming({ home });
    const port = await freePort();
    const url = await switchOn(app, port);
    const page = await obsSource(url);
    await page.evaluate('(window.sameDocument = true)');
    await service.push(CHANNEL, { content: 'before the restart' });
    await drawnIn(page, 'before the restart');

    await app.program.stop();
    const again = await streaming({ home }, { choose: false });
    // The stored record brings the source back on the same port and link.
    assert.equal((await state(again)).url, url);
    await waitFor(async () => (await state(again)).sources === 1, { what: 'the source to reconnect', timeout: 20000 });
    await service.push(CHANNEL, { content: 'after the restart' });
    await drawnIn(page, 'after the restart');
    assert.equal(await page.evaluate('window.sameDocument'), true, 'the page was reloaded');

    await openMoreSettings(again);
    await clickControl(again, '#regenerate-browser-source-url');
    await again.until(`document.getElementById('browser-source-url').value !== ${JSON.stringify(url)}`, 'a new link');
    const fresh = await value(again, 'browser-source-url');
    await waitFor(async () => (await state(again)).sources === 0,
      { what: 'the old link’s source to be closed' });
    assert.equal((await exchange(port, getRequest(port, new URL(url).pathname))).text.split('\r\n')[0], 'HTTP/1.1 404 Not Found');
    assert.equal((await exchange(port, getRequest(port, new URL(fresh).pathname))).text.split('\r\n')[0], 'HTTP/1.1 200 OK');
    const stored = await again.control.evaluate(`JSON.parse(localStorage.getItem('murra-danmaku-settings')).browserSourceToken`);
    assert.equal(stored, new URL(fresh).pathname.slice(1, -1));
    await page.close();
  });

  it('listens on nothing while off, and says when its port is taken', async () => {
    const app = await streaming();
    // What the program listens on with the source off: WebKit's inspector,
    // which the tests drive it through, and nothing of its own.
    assert.equal((await state(app)).listening, false);
    const before = await listeningPorts(app.program.pid);
    assert.ok(before.includes(app.program.port));

    const holder = createServer();
    holder.listen(0, '127.0.0.1');
    await once(holder, 'listening');
    const taken = holder.address().port;
    try {
      await openMoreSettings(app);
      await setPort(app, taken);
      await clickControl(app, '#browser-source');
      await app.until(`document.getElementById('browser-source-note').textContent.includes('${taken}')`, 'the note');
      assert.equal(await text(app, 'browser-source-note'), `端口 ${taken} 已被其他程序占用，请换一个端口，或关闭占用它的程序`);
      assert.deepEqual(await listeningPorts(app.program.pid), before, 'it listened elsewhere');
    } finally {
      holder.close();
    }
    const free = await freePort();
    await setPort(app, free);
    await app.until(`document.getElementById('browser-source-note').textContent === ''`, 'the note to clear');
    assert.deepEqual(await listeningPorts(app.program.pid), [...before, free].sort((a, b) => a - b));

    await clickControl(app, '#browser-source');
    await app.until(`document.getElementById('browser-source-fields').hidden`, 'the fields to go');
    await waitFor(async () => (await listeningPorts(app.program.pid)).length === before.length, { what: 'the port to close' });
    const refused = await exchange(free, getRequest(free, '/'), { timeout: 3000 });
    assert.deepEqual(refused, { text: '', closed: true });
  });

  /** Sends `head` a byte a second and never ends it: { closed, text, seconds }. */
  function openTrickle(port, head) {
    return new Promise((resolve) => {
      const socket = connect(port, '127.0.0.1');
      const started = Date.now();
      let text = '';
      let at = 0;
      const timer = setInterval(() => {
        if (at < head.length) socket.write(head[at++]);
      }, 1000);
      socket.setEncoding('utf8');
      socket.on('data', (chunk) => {
        text += chunk;
      });
      const done = (closed) => {
        clearInterval(timer);
        socket.destroy();
        resolve({ closed, text, seconds: (Date.now() - started) / 1000 });
      };
      socket.on('close', () => done(true));
      setTimeout(() => done(false), 30000);
    });
  }

  /** A page on another origin that tries the source's page and stream. */
  async function foreignPage(sourceUrl) {
    const server = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<!doctype html><title>elsewhere</title>');
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const page = await browser.newPage();
    try {
      await page.goto(`http://localhost:${server.address().port}/`);
      const results = await page.evaluate(async (source) => {
        const attempt = async (fn) => {
          try {
            return (await fn()) ? 'read' : 'refused';
          } catch {
            return 'refused';
          }
        };
        const fetchResult = await attempt(async () => (await fetch(`${source}events`)).ok);
        const pageResult = await attempt(async () => (await fetch(source)).text());
        const stream = await new Promise((resolve) => {
          const events = new EventSource(`${source}events`);
          events.addEventListener('danmaku-settings', () => resolve('read'));
          events.onerror = () => {
            events.close();
            resolve('refused');
          };
        });
        return { fetch: fetchResult, stream, page: pageResult };
      }, sourceUrl);
      return { results };
    } finally {
      await page.close();
      server.close();
    }
  }
});
