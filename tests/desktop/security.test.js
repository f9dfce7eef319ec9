import { strict as assert } from 'node:assert';
import { once } from 'node:events';
import { readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { makeHome } from './lib/program.js';
import { atStopAll, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { findWindows, waitForViewable, waitForWindow, windowInfo } from './lib/x11.js';

// What the program keeps to itself: the service's token, the pages' script
// (chat and names from the service stay text), the bridge (no page of
// another origin reaches it) and the facilities its pages are not granted.

const skip = await buildServiceSkipReason();

async function filesUnder(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name));
}

// Keeps every `danmaku-settings` payload the overlay page is delivered, as JSON.
const RECORD_SETTINGS = `(() => {
  window.settingsSeen = [];
  const deliver = window.__murraDeliver;
  window.__murraDeliver = (event, payload) => {
    if (event === 'danmaku-settings') window.settingsSeen.push(JSON.stringify(payload));
    return deliver(event, payload);
  };
  return true;
})()`;

const invoke = (page, cmd, args = {}) => page.evaluate(`webkit.messageHandlers.murra.postMessage(${JSON.stringify({ cmd, args })})`);

describe('what the program keeps to itself', { skip }, () => {
  let desktop;
  let service;
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });
  beforeEach(() => service.reset());

  const streaming = (channel) => waitFor(async () => (await service.streams())[channel] === 1, { what: `the stream of ${channel}` });
  const saved = async (app, fontSize) => {
    await app.control.evaluate(`(document.getElementById('font-size').value = '${fontSize}', true)`);
    await app.click('#save-settings');
    await app.until(`document.getElementById('settings-status').textContent === '已保存'`, 'the save');
  };

  it('leaves no token in its data folders, page storage, settings broadcasts or output', async () => {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', 'c-a', 'Lobby');
    const home = await makeHome();
    atStopAll(home.remove);
    const payloads = [];
    const storage = [];
    const output = [];
    const STORAGE = `JSON.stringify([localStorage, sessionStorage].map((area) => Object.entries(area)))`;

    // A first run: log in, choose, stream, save, follow a channel change, quit.
    let app = await startSession(desktop, { home });
    await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
    await app.click('.member-item');
    await streaming('c-a');
    let overlay = await app.watchOverlay();
    await overlay.evaluate(RECORD_SETTINGS);
    await saved(app, 40);
    await service.setPresence('m1', 'c-b', 'Stage'); // a change of channel broadcasts the settings too
    await streaming('c-b');
    await service.push('c-b', { content: 'hello' });
    await app.waitForDrawn('hello');
    await waitFor(async () => (await overlay.evaluate('window.settingsSeen.length')) >= 2, { what: 'two settings broadcasts' });
    payloads.push(...(await overlay.evaluate('window.settingsSeen')));
    storage.push(await app.control.evaluate(STORAGE));
    await app.click('#close-window');
    assert.deepEqual(await app.program.exited, { code: 0, signal: null });
    output.push(...app.program.stdout, ...app.program.stderr);
    await app.program.stop();

    // A restart: the member is restored with a new login.
    app = await startSession(desktop, { home });
    await streaming('c-b');
    overlay = await app.watchOverlay();
    await overlay.evaluate(RECORD_SETTINGS);
    await saved(app, 36);
    await waitFor(async () => (await overlay.evaluate('window.settingsSeen.length')) >= 1, { what: 'the settings broadcast' });
    payloads.push(...(await overlay.evaluate('window.settingsSeen')));
    storage.push(await app.control.evaluate(STORAGE));
    await app.program.stop();
    output.push(...app.program.stdout, ...app.program.stderr);

    const tokens = new Set((await service.log()).map((r) => r.authorization?.replace(/^Bearer /, '')).filter(Boolean));
    assert.equal(tokens.size, 2, 'each run logs in once');
    for (const payload of payloads) assert.equal(JSON.parse(payload).userToken, '');
    const places = [
      ...payloads.map((text, i) => [`settings broadcast ${i}`, Buffer.from(text)]),
      ...storage.map((text, i) => [`page storage of run ${i + 1}`, Buffer.from(text)]),
      ['standard output and error', Buffer.from(output.join('\n'))],
    ];
    const files = await filesUnder(home.folder);
    assert.ok(files.some((file) => file.includes('webview')), 'no page storage on disk');
    for (const file of files) places.push([file, await readFile(file)]);
    for (const [place, bytes] of places) {
      for (const token of tokens) {
        assert.ok(!bytes.includes(token) && !bytes.includes(Buffer.from(token, 'utf16le')), `${place} holds a token`);
      }
    }
  });

  it('shows markup and script from the service as text in both windows', async () => {
    const member = { murraUserId: '<script>window.pwned = "id"</script>', displayName: '<img src=x onerror="window.pwned = \'name\'">' };
    const channelName = '<iframe src="javascript:parent.pwned = \'channel\'"></iframe>';
    const authorName = '<b onmouseover="window.pwned = \'author\'">Bob</b>';
    const contents = [
      '<img src=x onerror="window.pwned = \'content\'">',
      '</script><script>window.pwned = "close"</script>',
      `'); window.pwned = 'quote'; ('`,
      `"); window.pwned = 'double'; ("`,
      '\\"); window.pwned = \'backslash\'; //',
      'line\u2028separators\u2029 and ${window.pwned = "template"}',
    ];
    await service.setMembers([member]);
    await service.setPresence(member.murraUserId, 'c-x', channelName);
    const app = await startSession(desktop);
    await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
    assert.deepEqual(await app.control.evaluate(`[...document.querySelectorAll('#member-list .member-item *')]
      .map((element) => [element.className, element.textContent])`),
    [['member-name', member.displayName], ['member-id', member.murraUserId]]);
    await app.click('.member-item');
    await streaming('c-x');
    assert.equal((await service.log()).find((r) => r.path.endsWith('member-channel')).query.murraUserId, member.murraUserId);
    await app.until(`document.getElementById('current-channel').value === ${JSON.stringify(channelName)}`, 'the channel name');
    assert.equal(await app.control.evaluate(`document.getElementById('selected-member-name').textContent`), member.displayName);

    await app.watchOverlay();
    await service.push('c-x', { content: 'first', authorName });
    await app.waitForDrawn(`${authorName}: first`);
    for (const content of contents) await service.push('c-x', { content, authorName });
    await app.waitForDrawn(`${authorName}: ${contents.at(-1)}`);
    assert.deepEqual(await app.drawn(), ['first', ...contents].map((content) => `${authorName}: ${content}`));
    assert.equal(await app.overlay.evaluate(`document.querySelectorAll('#danmaku-stage *:not(.danmaku-item), .danmaku-item *').length`), 0);
    for (const page of [app.control, app.overlay]) {
      assert.equal(await page.evaluate('typeof window.pwned'), 'undefined');
      assert.equal(await page.evaluate(`document.querySelectorAll('[onerror], [onmouseover], iframe, img').length`), 0);
    }
    await app.program.stop();
  });

  it('refuses pages of other origins in both windows before they load', async () => {
    const served = [];
    // A page that would quit the program if it ever reached the bridge.
    const foreign = createServer((request, response) => {
      served.push(request.url);
      response.writeHead(200, { 'content-type': 'text/html' });
      response.end('<script>webkit.messageHandlers.murra.postMessage({ cmd: "exit_app" })</script>');
    });
    foreign.listen(0, '127.0.0.1');
    await once(foreign, 'listening');
    const origin = `http://127.0.0.1:${foreign.address().port}`;
    try {
      const app = await startSession(desktop);
      assert.equal(await invoke(app.control, 'show_danmaku_overlay'), null);
      await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
      const pages = { main: app.control, danmaku: await app.program.inspect('murra://app/danmaku.html') };
      const windowsBefore = (await findWindows(desktop, '.')).length;
      // Only a click may open a window: a real one in the control window; in
      // the overlay, which no click reaches, one the inspector plays.
      const click = async (label, element) => {
        await pages[label].evaluate(`(() => {
          document.getElementById('opener')?.remove();
          const opener = ${element};
          opener.id = 'opener';
          opener.textContent = 'open';
          opener.style.cssText = 'position: fixed; left: 200px; top: 200px; z-index: 10; padding: 20px; background: white';
          document.body.append(opener);
          return true;
        })()`);
        if (label === 'main') await app.click('#opener');
        else await pages[label].evaluate(`(document.getElementById('opener').click(), true)`, { userGesture: true });
      };
      const ways = {
        navigation: (label, url) => pages[label].evaluate(`(location.href = ${JSON.stringify(url)}, true)`),
        frame: (label, url) => pages[label].evaluate(`(document.body.append(Object.assign(document.createElement('iframe'),
          { src: ${JSON.stringify(url)} })), true)`),
        link: (label, url) => click(label, `Object.assign(document.createElement('a'), { href: ${JSON.stringify(url)}, target: '_blank' })`),
        'window.open': async (label, url) => {
          await pages[label].evaluate('(window.opened = "not yet", true)');
          await click(label, `(() => {
            const button = document.createElement('button');
            button.addEventListener('click', () => { window.opened = window.open(${JSON.stringify(url)}); });
            return button;
          })()`);
          await waitFor(async () => (await pages[label].evaluate('window.opened')) !== 'not yet', { what: 'window.open to answer' });
          assert.equal(await pages[label].evaluate('window.opened'), null, `${label} opened a window`);
        },
      };
      const cases = [
        ...Object.keys(pages).flatMap((label) => Object.keys(ways).map((way) => [label, way, `${origin}/${label}/${way}`])),
        ['main', 'navigation', 'data:text/html,<script>webkit.messageHandlers.murra.postMessage({cmd:"exit_app"})</script>'],
      ];
      for (const [label, way, url] of cases) {
        await ways[way](label, url);
        const escaped = url.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
        await app.program.waitForLine(new RegExp(`^murra: ${label}: refused to open ${escaped}$`));
      }
      assert.deepEqual(served, []);
      assert.equal(await pages.main.evaluate('location.href'), 'murra://app/index.html');
      assert.equal(await pages.danmaku.evaluate('location.href'), 'murra://app/danmaku.html');
      assert.equal((await findWindows(desktop, '.')).length, windowsBefore);
      assert.equal(app.program.handle.child.exitCode, null);
      await app.program.stop();
    } finally {
      foreign.close();
    }
  });

  it('refuses the facilities it does not grant, in both windows, without running them', async () => {
    const refused = [
      'window.hide', 'window.show', 'window.set_focus', 'window.set_position', 'window.set_size',
      'window.set_ignore_cursor_events', 'window.start_dragging', 'window.set_always_on_top',
      'window.create', 'webview.create_webview_window', 'webview.create_webview', 'webview.set_webview_size',
    ];
    const app = await startSession(desktop);
    await invoke(app.control, 'show_danmaku_overlay');
    const overlayId = await waitForWindow(desktop, '^MURRA 弹幕层$');
    await waitForViewable(desktop, overlayId);
    const overlay = await app.program.inspect('murra://app/danmaku.html');
    for (const page of [overlay, app.control]) {
      assert.equal(await invoke(page, 'app.name'), 'MURRA Danmaku'); // the bridge itself answers
      for (const name of refused) {
        await assert.rejects(invoke(page, name, { label: 'danmaku', value: false }), { message: `Command ${name} not allowed by ACL` });
      }
    }
    const [control, shown] = await Promise.all([windowInfo(desktop, app.mainId), windowInfo(desktop, overlayId)]);
    assert.deepEqual([control.viewable, shown.viewable], [true, true]);
    await app.program.stop();
  });
});
