import { strict as assert } from 'node:assert';
import { after, before, beforeEach, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { makeHome } from './lib/program.js';
import { atStopAll, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { trayIcon } from './lib/tray.js';
import { waitForViewable, waitForWindow, windowInfo } from './lib/x11.js';
import { webProcesses } from './lib/web_processes.js';

// A web process that dies is reloaded: the page starts afresh from what is
// stored, and the rest of the program carries on.

const skip = await buildServiceSkipReason();
const STORED = { memberId: 'm1', memberName: 'Alice', channelId: 'c-a', fontSize: 24, speed: 8 };

describe('a page whose process dies', { skip }, () => {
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
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', 'c-a', 'Lobby');
  });

  const streams = async () => (await service.streams())['c-a'] ?? 0;

  // A program with a stored member whose chat is flying, its control window
  // hidden in the tray.
  async function flying() {
    const home = await makeHome();
    atStopAll(home.remove);
    const session = await startSession(desktop, { home });
    await session.control.evaluate(`(localStorage.setItem('murra-danmaku-settings', ${JSON.stringify(JSON.stringify(STORED))}), location.reload(), true)`).catch(() => {});
    await session.reinspect();
    await waitFor(async () => (await streams()) === 1, { what: 'the stream', timeout: 15000 });
    const overlayId = await waitForWindow(desktop, '^MURRA 弹幕层$');
    await waitForViewable(desktop, overlayId);
    await session.watchOverlay();
    await session.click('#minimize-window');
    await waitForViewable(desktop, session.mainId, false);
    await service.push('c-a', { content: 'before' });
    await session.waitForDrawn('before');
    return { session, overlayId };
  }

  it('starts both pages afresh: tracking resumes, the overlay keeps its settings, the window stays in the tray', async () => {
    const { session, overlayId } = await flying();
    // Both windows' pages share one web process.
    const processes = await webProcesses(session.program);
    assert.equal(processes.length, 1);
    process.kill(processes[0].pid, 'SIGKILL');
    await session.program.waitForLine(/the page of main ended unexpectedly; reloading/);
    await session.program.waitForLine(/the page of danmaku ended unexpectedly; reloading/);
    await waitFor(async () => (await streams()) === 1, { what: 'the stream to open again', timeout: 15000 });
    await session.reinspect();
    await session.until(`document.getElementById('settings-status').textContent === '接收中'`, 'the restored tracking');
    assert.equal(await session.control.evaluate(`document.getElementById('selected-member-name').textContent`), 'Alice');

    const page = await session.watchOverlay();
    assert.equal(await page.evaluate(`document.documentElement.style.getPropertyValue('--danmaku-font-size')`), '24px');
    await waitFor(async () => {
      await service.push('c-a', { content: 'after' });
      return (await session.drawn()).includes('after');
    }, { what: 'a line in the new overlay page', interval: 500, timeout: 15000 });
    assert.equal((await windowInfo(desktop, session.mainId)).viewable, false, 'the crash showed the window');
    assert.equal((await windowInfo(desktop, overlayId)).viewable, true);
    assert.ok(await trayIcon(desktop), 'the tray icon is gone');
    assert.equal(session.program.handle.child.exitCode, null);
    await session.program.stop();
  });

  it('that keeps dying is reloaded ever more slowly, and says so', async () => {
    const session = await startSession(desktop);
    const killed = new Set();
    for (const wait of [/ended unexpectedly; reloading$/, /ended unexpectedly again; reloading in 1 s/, /ended unexpectedly again; reloading in 2 s/]) {
      // Only a page that has loaded: WebKit ends the whole program when a web
      // process dies while it is still being launched.
      await session.reinspect();
      const control = (await webProcesses(session.program)).find((p) => !killed.has(p.pid));
      killed.add(control.pid);
      process.kill(control.pid, 'SIGKILL');
      await session.program.waitForLine(wait, { timeout: 10000 });
    }
    await session.reinspect();
    assert.equal(await session.control.evaluate('document.title'), 'MURRA Danmaku');
    await session.program.stop();
  });
});
