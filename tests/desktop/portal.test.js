import { strict as assert } from 'node:assert';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';

import { invoke, record, received } from './lib/bridge_calls.js';
import { startDesktop } from './lib/desktop.js';
import { programPath } from './lib/program.js';
import { startProcess, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { startSessionBus } from './lib/tray.js';
import { xdotool } from './lib/x11.js';

// The global shortcuts in a Wayland session, where the program's X11 key
// grabs see keys only while an X11 window has the focus: the page says so,
// and where the session offers the desktop portal's global shortcuts they
// are bound there. The portal is murra-fake-portal on a private bus,
// answering as the portal's interface is documented, in either of the two
// ways desktops read it.

const REASON = '在 Wayland 会话中，快捷键只在 X11 窗口获得焦点时有效（经 Xwayland 运行的游戏通常是）';
const portalPath = process.env.MURRA_FAKE_PORTAL ?? join(dirname(programPath), 'murra-fake-portal');

async function startPortal(bus, mode) {
  const portal = startProcess(portalPath, [mode], { env: { ...process.env, ...bus.env }, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  createInterface({ input: portal.child.stdout }).on('line', (line) => lines.push(line));
  await waitFor(() => lines.includes('ready'), { what: 'the portal on the bus' });
  return {
    lines,
    send: (text) => portal.child.stdin.write(`${text}\n`),
    said: (line) => waitFor(() => lines.includes(line), { what: `the portal to hear "${line}": ${lines}` }),
  };
}

describe('global shortcuts in a Wayland session', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  // The program in a session that says it is Wayland's, with `mode`'s portal or none.
  async function start(mode) {
    const bus = await startSessionBus({ activation: false });
    const portal = mode ? await startPortal(bus, mode) : null;
    const { program, control: page, mainId } = await startSession(desktop, { env: { ...bus.env, XDG_SESSION_TYPE: 'wayland' } });
    await record(page, 'hotkey');
    await record(page, 'hotkey-reach-changed');
    return { bus, portal, program, page, mainId };
  }

  for (const mode of ['plasma', 'gnome']) {
    it(`binds the shortcuts through the portal, as a ${mode} backend takes them, and hears only its own session`, async () => {
      const { bus, portal, program, page } = await start(mode);
      assert.deepEqual(await invoke(page, 'get_hotkey_reach'), { global: false, reason: REASON });
      assert.deepEqual(await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+D', clear_overlay: 'Ctrl+Shift+Alt+F5' }),
        { toggle_overlay: null, clear_overlay: null, stop_speaking: null });
      await portal.said('create-session toggle_overlay=CTRL+ALT+d,clear_overlay=CTRL+ALT+SHIFT+F5');
      await portal.said('bind toggle_overlay=CTRL+ALT+d,clear_overlay=CTRL+ALT+SHIFT+F5');
      await waitFor(async () => (await received(page, 'hotkey-reach-changed')).length === 1, { what: 'the page told' });
      assert.deepEqual(await received(page, 'hotkey-reach-changed'), [{ global: true, reason: null }]);
      assert.deepEqual(await invoke(page, 'get_hotkey_reach'), { global: true, reason: null });

      portal.send('activate-other clear_overlay'); // another program's session
      portal.send('activate toggle_overlay');
      portal.send('activate clear_overlay');
      await waitFor(async () => (await received(page, 'hotkey')).length === 2, { what: 'two presses' });
      assert.deepEqual(await received(page, 'hotkey'), [{ action: 'toggle_overlay' }, { action: 'clear_overlay' }]);

      // Another combination: a new session with it, the old one closed.
      await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+T', clear_overlay: null });
      await portal.said('create-session toggle_overlay=CTRL+ALT+t');
      assert.ok(portal.lines.includes('closed'));
      await waitFor(async () => (await received(page, 'hotkey-reach-changed')).length >= 3, { what: 'held again' });
      assert.deepEqual((await received(page, 'hotkey-reach-changed')).at(-1), { global: true, reason: null });

      // None wanted: nothing bound, the page told that the grabs are all there is.
      await invoke(page, 'set_hotkeys', { toggle_overlay: null, clear_overlay: null });
      await waitFor(async () => portal.lines.filter((line) => line === 'closed').length === 2, { what: 'the session closed' });
      await waitFor(async () => (await invoke(page, 'get_hotkey_reach')).global === false, { what: 'the reach back' });
      await program.stop();
      await bus.stop();
    });
  }

  it('without a portal says where the shortcuts act, and the X11 grab still acts there', async () => {
    const { bus, program, page, mainId } = await start(null);
    assert.deepEqual(await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+D', clear_overlay: null }),
      { toggle_overlay: null, clear_overlay: null, stop_speaking: null });
    assert.deepEqual(await invoke(page, 'get_hotkey_reach'), { global: false, reason: REASON });
    await waitFor(async () => Number(await xdotool(desktop, 'getactivewindow')) === Number(mainId), {
      what: 'the control window to have the focus',
    });
    await xdotool(desktop, 'key', 'ctrl+alt+d');
    await waitFor(async () => (await received(page, 'hotkey')).length === 1, { what: 'the press' });
    assert.deepEqual(await received(page, 'hotkey-reach-changed'), []);
    await program.stop();
    await bus.stop();
  });
});
