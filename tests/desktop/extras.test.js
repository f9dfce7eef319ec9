import { strict as assert } from 'node:assert';
import { mkdir, readFile, readdir, realpath, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';
import { after, before, beforeEach, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { invoke, record, received } from './lib/bridge_calls.js';
import { startDesktop } from './lib/desktop.js';
import { helperPath, makeHome, programPath, startProgram } from './lib/program.js';
import { atStopAll, run, startProcess, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { findWindows, waitForViewable, waitForWindow, windowInfo, xdotool } from './lib/x11.js';

// The desktop-wide settings on the real desktop: global shortcuts pressed
// on the keyboard, the overlay moved between monitors, the login entry and
// keeping the overlay out of captures. Commands are called from the control
// page the way its scripts call them.

const skip = await buildServiceSkipReason();
const CAPTURE_REASON = 'X11 桌面无法把窗口排除在截图、录屏和屏幕共享之外';
const OVERLAY_TITLE = '^MURRA 弹幕层$';

async function startShown(desktop, options) {
  const program = await startProgram(desktop, options);
  const page = await program.inspect('murra://app/index.html');
  const mainId = await waitForWindow(desktop, '^MURRA Danmaku$');
  await waitForViewable(desktop, mainId);
  return { program, page, mainId };
}

/** Another program holding `combination` as its global shortcut, until stopped. */
async function holdKey(desktop, combination) {
  const holder = startProcess(helperPath, ['grab-key', combination], { env: desktop.env });
  const lines = createInterface({ input: holder.child.stdout });
  const granted = new Promise((resolve) => lines.on('line', (line) => line === 'grabbed' && resolve(true)));
  const refused = holder.exited.then(({ code }) => `grab-key ${combination} ended with ${code}`);
  const outcome = await Promise.race([granted, refused]);
  if (outcome !== true) throw new Error(outcome);
  return holder;
}

describe('global shortcuts', () => {
  let desktop;
  let service;
  before(async () => {
    desktop = await startDesktop();
    if (!skip) service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  it('a pressed combination reaches the control page whichever window has the focus; a taken one says so', async () => {
    const { program, page, mainId } = await startShown(desktop);
    await record(page, 'hotkey');
    await page.evaluate(`(window.keys = [], addEventListener('keydown', (e) => window.keys.push(e.key.toLowerCase()), true), true)`);
    assert.deepEqual(await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+D', clear_overlay: 'Ctrl+Alt+C', stop_speaking: 'Ctrl+Alt+S' }),
      { toggle_overlay: null, clear_overlay: null, stop_speaking: null });

    // The control window itself has the focus.
    await waitFor(async () => Number(await xdotool(desktop, 'getactivewindow')) === Number(mainId), {
      what: 'the control window to have the focus',
    });
    await xdotool(desktop, 'key', 'ctrl+alt+d');
    await waitFor(async () => (await received(page, 'hotkey')).length === 1, { what: 'the first shortcut' });
    // And with the control window hidden, nobody's.
    assert.equal(await invoke(page, 'hide_main_window'), null);
    await waitForViewable(desktop, mainId, false);
    await xdotool(desktop, 'key', 'ctrl+alt+c');
    await waitFor(async () => (await received(page, 'hotkey')).length === 2, { what: 'the second shortcut' });
    await xdotool(desktop, 'key', 'ctrl+alt+s');
    await waitFor(async () => (await received(page, 'hotkey')).length === 3, { what: 'the third shortcut' });
    assert.deepEqual(await received(page, 'hotkey'),
      [{ action: 'toggle_overlay' }, { action: 'clear_overlay' }, { action: 'stop_speaking' }]);
    assert.ok(!(await page.evaluate('window.keys')).some((key) => ['d', 'c', 's'].includes(key)),
      'the page saw the combination');

    const holder = await holdKey(desktop, 'ctrl+alt+t');
    const answer = await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+T', clear_overlay: 'Ctrl+Alt+C' });
    assert.equal(answer.toggle_overlay.reason, 'taken');
    assert.match(answer.toggle_overlay.message, /Ctrl\+Alt\+T/);
    assert.equal(answer.clear_overlay, null);
    await holder.stop();
    assert.deepEqual(await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+T', clear_overlay: 'Ctrl+Alt+C' }),
      { toggle_overlay: null, clear_overlay: null, stop_speaking: null });
    await xdotool(desktop, 'key', 'ctrl+alt+t');
    await waitFor(async () => (await received(page, 'hotkey')).length === 4, { what: 'the new shortcut' });

    // The grabs end with the program.
    await program.stop();
    await (await holdKey(desktop, 'ctrl+alt+t')).stop();
  });

  it('the show/hide shortcut hides and shows the overlay over tracking, the clear shortcut empties it', { skip }, async () => {
    await service.reset();
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', 'c-a', 'Lobby');
    const streaming = (channel) => waitFor(async () => (await service.streams())[channel] === 1, { what: `the stream of ${channel}` });
    const app = await startSession(desktop);
    await app.store({
      memberId: 'm1', memberName: 'Alice', channelId: 'c-a', hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyClearOverlay: 'Ctrl+Alt+C',
    });
    await streaming('c-a');
    const overlayId = await waitForWindow(desktop, OVERLAY_TITLE);
    await waitForViewable(desktop, overlayId);

    await xdotool(desktop, 'key', 'ctrl+alt+d');
    await waitForViewable(desktop, overlayId, false);
    // Tracking finds the member in another channel: the overlay stays hidden.
    await service.setPresence('m1', 'c-b', 'Stage');
    await streaming('c-b');
    await app.until(`document.getElementById('current-channel').value === 'Stage'`, 'the new channel');
    assert.equal((await windowInfo(desktop, overlayId)).viewable, false);
    await xdotool(desktop, 'key', 'ctrl+alt+d');
    await waitForViewable(desktop, overlayId);

    const overlay = await app.program.inspect('murra://app/danmaku.html');
    const flying = () => overlay.evaluate(`document.querySelectorAll('#danmaku-stage .danmaku-item').length`);
    for (const content of ['one', 'two', 'three']) await service.push('c-b', { content });
    await waitFor(async () => (await flying()) === 3, { what: 'three lines in flight' });
    await xdotool(desktop, 'key', 'ctrl+alt+c');
    await waitFor(async () => (await flying()) === 0, { what: 'the stage to be cleared' });
    await service.push('c-b', { content: 'after' });
    await waitFor(async () => (await flying()) === 1, { what: 'a new line after the clear' });
    await app.program.stop();
  });
});

describe("the overlay's monitor", () => {
  let desktop;
  let xrandr;
  before(async () => {
    // One wide screen that xrandr splits into two monitors, as a second
    // display plugged in beside the first.
    desktop = await startDesktop({ width: 2560, height: 800 });
    xrandr = (...args) => run('xrandr', args, { env: desktop.env });
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  const LEFT = { id: 'LEFT', name: 'LEFT', x: 0, y: 0, width: 1280, height: 800, primary: true };
  const RIGHT = { id: 'RIGHT', name: 'RIGHT', x: 1280, y: 0, width: 1280, height: 800, primary: false };
  const addRight = () => xrandr('--setmonitor', 'RIGHT', '1280/338x800/212+1280+0', 'none');

  it('lists the monitors, follows their changes and covers the chosen one, else the primary one', async () => {
    const { program, page } = await startShown(desktop);
    await record(page, 'monitors-changed');
    const [whole] = await invoke(page, 'list_monitors');
    assert.deepEqual([whole.x, whole.y, whole.width, whole.height, whole.primary], [0, 0, 2560, 800, true]);
    assert.equal(whole.name, whole.id);

    // Xvfb's one output becomes the left monitor; the right one has none.
    const output = (await xrandr()).match(/^(\S+) connected/m)[1];
    await xrandr('--setmonitor', '*LEFT', '1280/338x800/212+0+0', output);
    await addRight();
    const changed = (list) => waitFor(async () => {
      const events = await received(page, 'monitors-changed');
      return isDeepStrictEqual(events.at(-1), list);
    }, { what: `monitors-changed with ${list.map((m) => m.id)}` });
    await changed([LEFT, RIGHT]);
    assert.deepEqual(await invoke(page, 'list_monitors'), [LEFT, RIGHT]);

    let overlayId;
    const covers = (monitor) => waitFor(async () => {
      const info = await windowInfo(desktop, overlayId);
      return info.viewable && info.x === monitor.x && info.y === monitor.y && info.width === monitor.width
        && info.height === monitor.height;
    }, { what: `the overlay to cover ${monitor.id}` });

    // Chosen before the overlay exists: it opens there.
    assert.equal(await invoke(page, 'set_overlay_monitor', { monitor: 'RIGHT' }), null);
    assert.equal(await invoke(page, 'show_danmaku_overlay'), null);
    overlayId = await waitForWindow(desktop, OVERLAY_TITLE);
    await covers(RIGHT);
    assert.equal(await invoke(page, 'set_overlay_monitor', { monitor: 'LEFT' }), null);
    await covers(LEFT);
    // Chosen while hidden: it comes back on the new one.
    assert.equal(await invoke(page, 'hide_danmaku_overlay'), null);
    await waitForViewable(desktop, overlayId, false);
    assert.equal(await invoke(page, 'set_overlay_monitor', { monitor: 'RIGHT' }), null);
    assert.equal(await invoke(page, 'show_danmaku_overlay'), null);
    await covers(RIGHT);

    // Unplugged: the primary one; plugged in again: the chosen one again.
    await xrandr('--delmonitor', 'RIGHT');
    await changed([LEFT]);
    await covers(LEFT);
    await addRight();
    await changed([LEFT, RIGHT]);
    await covers(RIGHT);

    // The choice given up: back where an overlay nobody placed opens.
    assert.equal(await invoke(page, 'set_overlay_monitor', { monitor: null }), null);
    await covers(LEFT);
    await program.stop();
  });
});

describe('login entry and screen capture', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });
  let home;
  beforeEach(async () => {
    home = await makeHome();
    atStopAll(home.remove);
  });

  it('writes a valid login entry that starts this program with --autostart, and removes only it', async () => {
    const { program, page } = await startShown(desktop, { home });
    const folder = join(home.env.XDG_CONFIG_HOME, 'autostart');
    const entry = join(folder, 'app.murra.danmaku.desktop');
    await mkdir(folder, { recursive: true });
    await writeFile(join(folder, 'other.desktop'), '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n');

    assert.equal(await invoke(page, 'get_autostart'), false);
    assert.equal(await invoke(page, 'set_autostart', { enabled: true }), null);
    assert.equal(await invoke(page, 'get_autostart'), true);
    const text = await readFile(entry, 'utf8');
    // The build folder's path needs no quoting.
    assert.match(text, new RegExp(`^Exec=${(await realpath(programPath)).replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} --autostart$`, 'm'));
    for (const line of ['Type=Application', 'Name=MURRA Danmaku', 'Icon=app.murra.danmaku', 'X-GNOME-Autostart-enabled=true']) {
      assert.match(text, new RegExp(`^${line}$`, 'm'));
    }
    await run('desktop-file-validate', [entry]);

    assert.equal(await invoke(page, 'set_autostart', { enabled: false }), null);
    assert.equal(await invoke(page, 'get_autostart'), false);
    assert.deepEqual(await readdir(folder), ['other.desktop']);
    assert.equal(await invoke(page, 'started_at_login'), false);
    await program.stop();
  });

  it('started with --autostart it knows, and waits hidden in the tray', async () => {
    const program = await startProgram(desktop, { home, args: ['--autostart'] });
    const page = await program.inspect('murra://app/index.html');
    assert.equal(await invoke(page, 'started_at_login'), true);
    // The page shows its window 50 ms after it starts unless started at
    // login; once its timer has long run, whatever it asked of the shell has
    // been done before this next command.
    await page.evaluate('new Promise((resolve) => setTimeout(() => resolve(true), 500))');
    await invoke(page, 'foreground_window_title');
    for (const id of await findWindows(desktop, '^MURRA Danmaku$')) {
      assert.equal((await windowInfo(desktop, id)).viewable, false);
    }
    assert.equal(await invoke(page, 'show_main_window'), null);
    await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA Danmaku$'));
    await program.stop();
  });

  it('says why X11 cannot keep the overlay out of captures, and the settings switch shows it', async () => {
    const { program, page } = await startShown(desktop, { home });
    assert.deepEqual(await invoke(page, 'get_capture_exclusion'), { supported: false, reason: CAPTURE_REASON });
    await assert.rejects(invoke(page, 'set_overlay_capture_hidden', { hidden: true }), { message: CAPTURE_REASON });
    assert.equal(await invoke(page, 'set_overlay_capture_hidden', { hidden: false }), null);
    assert.equal(await invoke(page, 'show_danmaku_overlay'), null);
    await assert.rejects(invoke(page, 'set_overlay_capture_hidden', { hidden: true }), { message: CAPTURE_REASON });

    await waitFor(() => page.evaluate(`document.getElementById('hide-from-capture').disabled
      && document.getElementById('hide-from-capture-note').textContent === ${JSON.stringify(CAPTURE_REASON)}`),
    { what: 'the capture switch disabled with its reason' });
    await program.stop();
  });
});
