import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { invoke } from './lib/bridge_calls.js';
import { startDesktop } from './lib/desktop.js';
import { startProgram } from './lib/program.js';
import { run, stopAll, waitFor } from './lib/processes.js';
import {
  click, clientList, findWindows, stacking, stackPosition, waitForViewable, waitForWindow, windowInfo, xdotool,
} from './lib/x11.js';

// Starts the program and waits until its control window is on screen.
async function startShown(desktop) {
  const program = await startProgram(desktop);
  const page = await program.inspect('murra://app/index.html');
  const id = await waitForWindow(desktop, '^MURRA Danmaku$');
  await waitForViewable(desktop, id);
  // Record what the page itself sees of the mouse. The page's own title-bar
  // drag is kept out: these tests are about what the shell does with the
  // mouse, and a drag would hand the pointer to the window manager.
  await page.evaluate(`(() => {
    window.seen = [];
    for (const type of ['mousedown', 'mouseup', 'click']) {
      addEventListener(type, (e) => window.seen.push(type + ' ' + e.clientX + ',' + e.clientY), true);
    }
    addEventListener('mousedown', (e) => e.stopPropagation(), true);
    return true;
  })()`);
  return { program, page, id, info: await windowInfo(desktop, id) };
}

async function showOverlay(desktop, page) {
  assert.equal(await page.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })'), null);
  const id = await waitForWindow(desktop, '^MURRA 弹幕层$', 'the overlay to load and retitle itself');
  await waitForViewable(desktop, id);
  return id;
}

describe('window set', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  it('shows the control window on request and builds the overlay over the work area, on top, unfocusable', async () => {
    const { program, page, id, info } = await startShown(desktop);
    assert.equal(info.title, 'MURRA Danmaku');
    assert.deepEqual([info.width, info.height], [660, 600]);
    assert.ok(!info.states.includes('_NET_WM_STATE_SKIP_TASKBAR'));
    assert.deepEqual(await findWindows(desktop, '^MURRA 弹幕层$'), []); // not built yet

    const overlayId = await showOverlay(desktop, page);
    const overlay = await windowInfo(desktop, overlayId);
    assert.equal(overlay.acceptsFocus, false);
    // Over the whole work area, which no panel narrows here.
    assert.deepEqual([overlay.x, overlay.y, overlay.width, overlay.height], [0, 0, desktop.width, desktop.height]);
    // No window manager's: no taskbar or pager lists it, and it is above
    // the control window, which is.
    assert.ok((await clientList(desktop)).includes(Number(id)));
    assert.ok(!(await clientList(desktop)).includes(Number(overlayId)));
    const stack = await stacking(desktop);
    assert.ok(stack[stackPosition(stack, overlayId)].override);
    assert.ok(stackPosition(stack, overlayId) > stackPosition(stack, id));
    await program.stop();
  });

  it('answers every command as the pages expect', async () => {
    const { program, page, id } = await startShown(desktop);
    assert.equal(await invoke(page, 'foreground_window_title'), 'MURRA Danmaku');
    assert.equal(await invoke(page, 'hide_danmaku_overlay'), null); // nothing to hide, nothing built
    assert.deepEqual(await findWindows(desktop, 'MURRA Danmaku Overlay|MURRA 弹幕层'), []);
    await assert.rejects(invoke(page, 'start_window_drag'), /primary mouse button is not pressed/);
    await assert.rejects(invoke(page, 'Show_main_window'), /unknown command: Show_main_window/);

    assert.equal(await invoke(page, 'hide_main_window', { ignored: true }), null);
    await waitForViewable(desktop, id, false);
    assert.equal(await invoke(page, 'show_main_window'), null);
    await waitForViewable(desktop, id);

    const overlayId = await showOverlay(desktop, page);
    const overlay = await program.inspect('murra://app/danmaku.html');
    await overlay.evaluate('window.loadedOnce = true');
    await assert.rejects(invoke(overlay, 'window.hide'), { message: /^Command window\.hide not allowed by ACL$/ });
    assert.equal(await invoke(overlay, 'set_overlay_click_through'), null);
    assert.equal(await invoke(page, 'hide_danmaku_overlay'), null);
    await waitForViewable(desktop, overlayId, false);
    assert.equal(await invoke(page, 'show_danmaku_overlay'), null);
    await waitForViewable(desktop, overlayId);
    assert.equal(await overlay.evaluate('window.loadedOnce'), true); // same page, not reloaded
    assert.deepEqual(await findWindows(desktop, '^MURRA 弹幕层$'), [overlayId]);
    await program.stop();
  });

  it('relays events between the two pages', async () => {
    const { program, page } = await startShown(desktop);
    await showOverlay(desktop, page);
    const overlay = await program.inspect('murra://app/danmaku.html');
    const listen = `import('/assets/bridge.js').then(async (bridge) => {
      window.got = [];
      await bridge.listen('ping', (payload) => window.got.push(payload));
      return true;
    })`;
    await page.evaluate(listen);
    await overlay.evaluate(listen);
    await page.evaluate(`import('/assets/bridge.js').then((b) => b.emit('ping', { text: '弹幕 <b>' }))`);
    await overlay.evaluate(`import('/assets/bridge.js').then((b) => b.emitTo('main', 'ping', 2))`);
    await waitFor(async () => (await page.evaluate('window.got.length')) === 2, { what: 'two pings in the control page' });
    assert.deepEqual(await page.evaluate('window.got'), [{ text: '弹幕 <b>' }, 2]);
    assert.deepEqual(await overlay.evaluate('window.got'), [{ text: '弹幕 <b>' }]);
    await program.stop();
  });

  it('hides on the hide band, swallowing the release, and forwards releases outside the bands', async () => {
    const { program, page, id, info } = await startShown(desktop);
    const right = info.x + info.width;
    await click(desktop, right - 24, info.y + 50); // just right of the exit band
    await click(desktop, right - 156, info.y + 50); // just left of the hide band
    await click(desktop, right - 120, info.y + 93); // just below the hide band
    await waitFor(async () => (await page.evaluate('window.seen.length')) === 9, { what: 'three clicks in the page' })
      .catch(async (e) => { throw new Error(e.message + JSON.stringify(await page.evaluate('window.seen'))); });
    assert.deepEqual(await page.evaluate('window.seen.filter((e) => e.startsWith("mouseup"))'), [
      `mouseup ${info.width - 24},50`, `mouseup ${info.width - 156},50`, `mouseup ${info.width - 120},93`,
    ]);

    await page.evaluate('window.seen = []');
    await click(desktop, right - 120, info.y + 50);
    await waitForViewable(desktop, id, false);
    assert.deepEqual(await page.evaluate('window.seen'), ['mousedown 540,50']); // no mouseup, no click
    assert.equal(program.handle.child.exitCode, null);
    await program.stop();
  });

  it('ends with code 0 on the exit band', async () => {
    const { program, info } = await startShown(desktop);
    await click(desktop, info.x + info.width - 90, info.y + 24);
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    await program.stop();
  });

  it('lets clicks on the overlay through to the window beneath', async () => {
    const { program, page, info } = await startShown(desktop);
    await showOverlay(desktop, page);
    await click(desktop, info.x + 200, info.y + 300);
    await waitFor(async () => (await page.evaluate('window.seen')).includes('click 200,300'), {
      what: 'the click to reach the control window',
    });
    await program.stop();
  });

  it('keeps the overlay hidden while no compositor runs, where it would be a black sheet', async () => {
    const { program, page } = await startShown(desktop);
    const overlayId = await showOverlay(desktop, page);
    await desktop.stopCompositor();
    await waitForViewable(desktop, overlayId, false);
    await desktop.startCompositor();
    await waitForViewable(desktop, overlayId);
    // Hidden by the page meanwhile, as when the member leaves voice: it stays so.
    await desktop.stopCompositor();
    await waitForViewable(desktop, overlayId, false);
    assert.equal(await invoke(page, 'hide_danmaku_overlay'), null);
    await desktop.startCompositor();
    assert.equal((await windowInfo(desktop, overlayId)).viewable, false);
    assert.equal(await invoke(page, 'show_danmaku_overlay'), null);
    await waitForViewable(desktop, overlayId);
    await program.stop();
  });

  it('hides the control window on a window-manager close and tells its page', async () => {
    const { program, page, id } = await startShown(desktop);
    await page.evaluate(`import('/assets/bridge.js').then(async (bridge) => {
      window.closeRequests = 0;
      await bridge.onCloseRequested(() => window.closeRequests++);
      return true;
    })`);
    // As Alt+F4 does: the window manager asks the window to close.
    await run('wmctrl', ['-i', '-c', id], { env: desktop.env });
    await waitForViewable(desktop, id, false);
    await waitFor(async () => (await page.evaluate('window.closeRequests')) === 1, { what: 'the close request in the page' });
    assert.deepEqual(await findWindows(desktop, '^MURRA Danmaku$'), [id]); // hidden, not destroyed
    assert.equal(await invoke(page, 'show_main_window'), null);
    await waitForViewable(desktop, id);
    assert.equal(program.handle.child.exitCode, null);
    await program.stop();
  });

  it('moves the control window while the primary button is held', async () => {
    const { program, page, id, info } = await startShown(desktop);
    await xdotool(desktop, 'mousemove', '--sync', info.x + 100, info.y + 40, 'mousedown', 1);
    assert.equal(await invoke(page, 'start_window_drag'), null);
    // The window manager takes over the pointer when it gets to the request;
    // keep moving until it has, then let go.
    let step = 0;
    await waitFor(async () => {
      step = 1 - step;
      await xdotool(desktop, 'mousemove', '--sync', info.x + 200, info.y + 160 + step);
      return (await windowInfo(desktop, id)).x === info.x + 100;
    }, { what: 'the window to move' });
    await xdotool(desktop, 'mousemove', '--sync', info.x + 200, info.y + 160, 'mouseup', 1);
    await waitFor(async () => (await windowInfo(desktop, id)).y === info.y + 120, { what: 'the window to settle' });
    await program.stop();
  });
});
