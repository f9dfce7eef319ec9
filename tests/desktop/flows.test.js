import { strict as assert } from 'node:assert';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, beforeEach, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { grab } from './lib/pictures.js';
import { makeHome, startProgram } from './lib/program.js';
import { atStopAll, run, stopAll, waitFor } from './lib/processes.js';
import { pointTo, waitForTrayIcon } from './lib/tray.js';
import {
  clickElement, findWindows, stacking, stackPosition, waitForViewable, waitForWindow, windowInfo, xdotool,
} from './lib/x11.js';

// The program as a user meets it, against the local service at the build's
// address: pages are read through WebKit's inspector, and where a person
// would click, xdotool clicks.

const skip = await buildServiceSkipReason();
const MEMBERS = [
  { murraUserId: 'm1', displayName: 'Alice', username: 'alice' },
  { murraUserId: 'm2', displayName: '小明', username: 'xiaoming' },
];

async function filesUnder(folder) {
  const entries = await readdir(folder, { recursive: true, withFileTypes: true }).catch(() => []);
  return entries.filter((e) => e.isFile()).map((e) => join(e.parentPath ?? e.path, e.name));
}

describe('the program end to end', { skip }, () => {
  let desktop;
  let service;
  before(async () => {
    desktop = await startDesktop({ tray: true });
    service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });
  beforeEach(async () => {
    await service.reset();
    await service.setMembers(MEMBERS);
  });

  // Starts the program (in `home`, or a new one) and waits for its window.
  async function start(home) {
    const program = await startProgram(desktop, { home });
    const control = await program.inspect('murra://app/index.html');
    const mainId = await waitForWindow(desktop, '^MURRA Danmaku$');
    await waitForViewable(desktop, mainId);
    const text = (selector) => control.evaluate(`document.querySelector(${JSON.stringify(selector)}).textContent`);
    const until = (expression, what) => waitFor(() => control.evaluate(expression), { what, timeout: 15000 });
    const click = (selector) => clickElement(desktop, mainId, control, selector);
    return { program, control, mainId, text, until, click };
  }

  const overlayWindow = () => waitForWindow(desktop, '^MURRA 弹幕层$', 'the overlay window');
  const streamsTo = async (channel) => (await service.streams())[channel] ?? 0;
  const streaming = (channel) => waitFor(async () => (await streamsTo(channel)) === 1, { what: `the stream of ${channel}` });
  const itemsOf = (overlay) =>
    overlay.evaluate(`[...document.querySelectorAll('#danmaku-stage .danmaku-item')].map((item) => {
      const style = getComputedStyle(item);
      return { text: item.textContent, top: parseFloat(style.top), color: style.color, fontSize: style.fontSize };
    })`);

  // Picks a member the way a user does, and waits until chat can flow.
  async function chooseByClick(app, id, channel) {
    await app.until(`document.querySelectorAll('.member-item').length > 0`, 'the member rows');
    const index = await app.control.evaluate(
      `[...document.querySelectorAll('.member-id')].findIndex((cell) => cell.textContent === ${JSON.stringify(id)})`,
    );
    await app.click(`.member-item:nth-child(${index + 1})`);
    await app.until(`!document.getElementById('settings-view').hidden`, 'the settings view');
    if (channel) await streaming(channel);
  }

  it('first start: logs in, picks a member by click, and the overlay shows their chat', async () => {
    await service.fault('bot-login', { delayMs: 1500 });
    await service.setPresence('m1', 'c-a', 'Lobby');
    const app = await start();
    assert.deepEqual(await app.control.evaluate(`[document.getElementById('connection-status').textContent,
      document.getElementById('connection-status').dataset.tone]`), ['登录中', 'pending']);
    await chooseByClick(app, 'm1', 'c-a');
    assert.equal(await app.text('#selected-member-name'), 'Alice');
    await app.until(`document.getElementById('settings-status').textContent === '接收中'`, 'the pill');

    const overlayId = await overlayWindow();
    await waitForViewable(desktop, overlayId);
    const overlay = await windowInfo(desktop, overlayId);
    // Over the work area (the whole screen here), above the control window.
    assert.equal(overlay.acceptsFocus, false);
    assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [0, 0, desktop.width, desktop.height]);
    const stack = await stacking(desktop);
    assert.ok(stackPosition(stack, overlayId) > stackPosition(stack, app.mainId));
    // Click-through: a click on the control window under the overlay reaches it.
    await app.control.evaluate(`(window.clicks = 0, addEventListener('click', () => window.clicks++, true), true)`);
    await app.click('#current-channel');
    await app.until('window.clicks === 1', 'the click through the overlay');

    const page = await app.program.inspect('murra://app/danmaku.html');
    await service.push('c-a', { content: 'MURRA 弹幕 hello', authorName: 'Bob' });
    const [item] = await waitFor(async () => {
      const items = await itemsOf(page);
      return items.length === 1 && items;
    }, { what: 'the line on the stage' });
    assert.deepEqual([item.text, item.top, item.color], ['Bob: MURRA 弹幕 hello', 8, 'rgb(255, 255, 255)']);
    // On screen: white text in the first lane (top 8px, 32px high).
    const lane = { x: 0, y: 8, width: desktop.width, height: 32 };
    await waitFor(async () => {
      const pixels = await grab(desktop, lane);
      let white = 0;
      for (let i = 0; i < pixels.length; i += 3) if (pixels[i] > 245 && pixels[i + 1] > 245 && pixels[i + 2] > 245) white++;
      return white > 100;
    }, { what: 'white text in the first lane on screen', timeout: 20000 });
    await app.program.stop();
  });

  it('follows the member: another channel switches the stream, leaving hides the overlay', async () => {
    await service.setPresence('m1', 'c-a', 'Lobby');
    const app = await start();
    await chooseByClick(app, 'm1', 'c-a');
    const overlayId = await overlayWindow();
    await waitForViewable(desktop, overlayId);
    const overlay = await app.program.inspect('murra://app/danmaku.html');

    await service.setPresence('m1', 'c-b', 'Stage');
    await streaming('c-b');
    assert.equal(await streamsTo('c-a'), 0);
    await app.until(`document.getElementById('current-channel').value === 'Stage'`, 'the new channel name');
    await service.push('c-b', { content: 'from the stage' });
    await waitFor(async () => (await itemsOf(overlay)).some((i) => i.text === 'from the stage'), { what: 'the line' });

    await service.setPresence('m1', '');
    await waitForViewable(desktop, overlayId, false);
    assert.equal(await streamsTo('c-b'), 0);
    await app.until(`document.getElementById('settings-status').textContent === '等待频道'`, 'waiting');
    await service.setPresence('m1', 'c-a', 'Lobby');
    await waitForViewable(desktop, overlayId);
    await streaming('c-a');
    await app.program.stop();
  });

  it('applies saved colour, lanes and area to lines already in flight', async () => {
    await service.setPresence('m1', 'c-a', 'Lobby');
    const app = await start();
    await chooseByClick(app, 'm1', 'c-a');
    const overlay = await app.program.inspect('murra://app/danmaku.html');
    for (const content of ['one', 'two', 'three']) await service.push('c-a', { content });
    await waitFor(async () => (await itemsOf(overlay)).length === 3, { what: 'three lines in flight' });
    const before = await itemsOf(overlay);
    assert.deepEqual(before.map((i) => i.top), [8, 8 + desktop.height / 8, 8 + (2 * desktop.height) / 8]);

    await app.control.evaluate(`(() => {
      document.getElementById('color').value = '#ff3366';
      document.getElementById('density').value = '5';
      document.getElementById('display-area').value = 'half';
      return true;
    })()`);
    await app.click('#save-settings');
    await app.until(`document.getElementById('settings-status').textContent === '已保存'`, 'the save');
    await waitFor(async () => (await itemsOf(overlay))[0].color === 'rgb(255, 51, 102)', { what: 'the new colour' });
    const after = await itemsOf(overlay);
    const laneHeight = desktop.height / 2 / 5;
    assert.deepEqual(after.map((i) => i.text), ['one', 'two', 'three']);
    assert.deepEqual(after.map((i) => i.top), [8, 8 + laneHeight, 8 + 2 * laneHeight]);
    assert.equal(await overlay.evaluate(`document.getElementById('danmaku-stage').getBoundingClientRect().height`), desktop.height / 2);
    await app.program.stop();
  });

  it('restores member, channel and settings after a restart, without the token on disk', async () => {
    await service.setPresence('m2', 'c-b', 'Stage');
    const home = await makeHome();
    atStopAll(home.remove);
    let app = await start(home);
    await chooseByClick(app, 'm2', 'c-b');
    await app.control.evaluate(`(document.getElementById('font-size').value = '44', true)`);
    await app.click('#save-settings');
    await app.until(`document.getElementById('settings-status').textContent === '已保存'`, 'the save');
    await app.program.stop();
    await waitFor(async () => (await streamsTo('c-b')) === 0, { what: 'the old stream to close' });

    app = await start(home);
    assert.equal(await app.text('#selected-member-name'), '小明'); // before the login is through
    await streaming('c-b');
    assert.equal(await app.control.evaluate(`document.getElementById('font-size').value`), '44');
    const stored = JSON.parse(await app.control.evaluate(`localStorage.getItem('murra-danmaku-settings')`));
    assert.deepEqual([stored.memberId, stored.channelId, stored.fontSize, stored.userToken], ['m2', 'c-b', 44, '']);
    await app.program.stop();

    const tokens = new Set((await service.log()).map((r) => r.authorization?.replace(/^Bearer /, '')).filter(Boolean));
    assert.ok(tokens.size >= 2, 'each start logs in anew');
    for (const file of await filesUnder(home.folder)) {
      const bytes = await readFile(file);
      for (const token of tokens) {
        assert.ok(!bytes.includes(token) && !bytes.includes(Buffer.from(token, 'utf16le')), `${file} holds a token`);
      }
    }
  });

  it('stops the stream and hides the overlay when the user changes member', async () => {
    await service.setPresence('m1', 'c-a', 'Lobby');
    const app = await start();
    await chooseByClick(app, 'm1', 'c-a');
    const overlayId = await overlayWindow();
    await waitForViewable(desktop, overlayId);
    await app.click('#change-member');
    await waitForViewable(desktop, overlayId, false);
    await waitFor(async () => (await streamsTo('c-a')) === 0, { what: 'the stream to end' });
    await app.until(`!document.getElementById('identity-view').hidden`, 'the identity view');
    assert.equal(await app.control.evaluate(`document.querySelector('.member-item[data-selected="true"] .member-id').textContent`), 'm1');
    await app.program.stop();
  });

  describe('window chrome', () => {
    const clickTray = async () => {
      const icon = await waitForTrayIcon(desktop);
      await pointTo(desktop, icon.x + Math.floor(icon.width / 2), icon.y + Math.floor(icon.height / 2));
      await xdotool(desktop, 'click', 1);
    };

    it('asks in the hidden window on a close request, the tray brings it back, and "exit" is remembered', async () => {
      const home = await makeHome();
      atStopAll(home.remove);
      let app = await start(home);
      await run('wmctrl', ['-i', '-c', app.mainId], { env: desktop.env }); // as Alt+F4
      await waitForViewable(desktop, app.mainId, false);
      await app.until(`!document.getElementById('close-dialog').hidden`, 'the dialog');
      await clickTray();
      await waitForViewable(desktop, app.mainId);
      assert.equal(await app.control.evaluate(`document.activeElement.id`), 'close-to-tray');

      await app.click('#remember-close-choice');
      await app.click('#exit-app');
      assert.deepEqual(await app.program.exited, { code: 0, signal: null });

      // After a restart, the remembered "exit" quits on the close request.
      app = await start(home);
      await run('wmctrl', ['-i', '-c', app.mainId], { env: desktop.env });
      assert.deepEqual(await app.program.exited, { code: 0, signal: null });
    });

    it('quits from the title bar close button', async () => {
      const app = await start();
      await app.click('#close-window');
      assert.deepEqual(await app.program.exited, { code: 0, signal: null });
    });

    it('minimizes to the tray while chat keeps flying, and a second start brings the window back', async () => {
      await service.setPresence('m1', 'c-a', 'Lobby');
      const home = await makeHome();
      atStopAll(home.remove);
      const app = await start(home);
      await chooseByClick(app, 'm1', 'c-a');
      const overlay = await app.program.inspect('murra://app/danmaku.html');
      await app.click('#minimize-window');
      await waitForViewable(desktop, app.mainId, false);
      assert.equal(app.program.handle.child.exitCode, null);
      await service.push('c-a', { content: 'still flying' });
      await waitFor(async () => (await itemsOf(overlay)).some((i) => i.text === 'still flying'), { what: 'the line' });

      const second = await startProgram(desktop, { home });
      assert.deepEqual(await second.exited, { code: 0, signal: null });
      await waitForViewable(desktop, app.mainId);
      assert.deepEqual(await findWindows(desktop, '^MURRA Danmaku$'), [app.mainId]);
      await app.program.stop();
    });
  });
});
