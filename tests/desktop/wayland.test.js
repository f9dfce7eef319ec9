import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { invoke } from './lib/bridge_calls.js';
import { expectLinesOver, holdLines } from './lib/lines.js';
import { cut } from './lib/pictures.js';
import { run, startProcess, stopAll, waitFor } from './lib/processes.js';
import { startProgram } from './lib/program.js';
import { startUserWindow } from './lib/user_window.js';
import { startWaylandSession } from './lib/wayland.js';
import { waitForViewable, waitForWindow } from './lib/x11.js';

// A Wayland session, as GNOME and KDE run them: the program through
// Xwayland, the user's window a native Wayland client, the screen as the
// compositor itself shows it. Xwayland's input reaches X11 clients only, so
// a click cannot be given to the native window from here.

// The KDE backend lives in the architecture's own libexec folder.
const KDE_BACKEND = (await run('dpkg-query', ['-L', 'xdg-desktop-portal-kde']))
  .split('\n').find((path) => path.endsWith('/libexec/xdg-desktop-portal-kde'));

const busNames = async (env) => run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
  '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.ListNames'], { env });

/** Where the user's window is on the screen: the box of its colour. */
function boxOf(session, screen, rgb) {
  let left = session.width, top = session.height, right = -1, bottom = -1;
  for (let y = 0; y < session.height; y += 2) {
    for (let x = 0; x < session.width; x += 2) {
      const i = 3 * (y * session.width + x);
      if (screen[i] !== rgb[0] || screen[i + 1] !== rgb[1] || screen[i + 2] !== rgb[2]) continue;
      left = Math.min(left, x);
      top = Math.min(top, y);
      right = Math.max(right, x);
      bottom = Math.max(bottom, y);
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

for (const compositor of ['kwin', 'gnome-shell']) {
  describe(`the overlay on top in a Wayland session under ${compositor}`, () => {
    let session;
    let control;
    let overlay;
    let overlayId;
    let user;

    before(async () => {
      session = await startWaylandSession({ compositor });
      const program = await startProgram(session, { env: { XDG_SESSION_TYPE: 'wayland', WAYLAND_DISPLAY: 'wayland-0' } });
      control = await program.inspect('murra://app/index.html');
      await waitForViewable(session, await waitForWindow(session, '^MURRA Danmaku$'));
      assert.equal(await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })'), null);
      overlayId = await waitForWindow(session, '^MURRA 弹幕层$', 'the overlay to load and retitle itself');
      await waitForViewable(session, overlayId);
      overlay = await program.inspect('murra://app/danmaku.html');
      user = await startUserWindow({ env: session.waylandEnv });
      await waitFor(() => user.active(), { what: 'the native window to have the focus' });
    });
    after(async () => {
      await stopAll();
      await session?.stop();
    });

    async function expectOnTop() {
      const rects = await holdLines(session, control, overlay, overlayId);
      const area = await waitFor(async () => boxOf(session, await session.screen(), user.rgb), {
        what: 'the native window on screen',
      });
      // The compositor draws its own headless frames in software as well.
      await expectLinesOver(async () => {
        const screen = await session.screen();
        return (rect) => cut(session, screen, rect);
      }, rects, user, area, { timeout: 30000 });
      assert.ok(user.active(), 'the native window lost the focus');
    }

    it('flies over a native window the user raised', async () => {
      user.command('present');
      await expectOnTop();
    });

    it('flies over a native fullscreen window', async () => {
      user.command('fullscreen');
      await waitFor(() => String(user.size()) === String([session.width, session.height]), { what: 'the window fullscreen' });
      await expectOnTop();
    });

    if (compositor === 'kwin') {
      it('binds the shortcuts through Debian’s desktop portal and its KDE backend, and hears them pressed', async () => {
        // The portal and its KDE backend, as Plasma starts them; the backend
        // draws nothing here and takes Xwayland for its display. KWin holds
        // the shortcuts itself (kglobalaccel).
        const env = { ...session.waylandEnv, ...session.env, QT_QPA_PLATFORM: 'xcb', XDG_CURRENT_DESKTOP: 'KDE' };
        delete env.GDK_BACKEND;
        startProcess(KDE_BACKEND, [], { env, stdio: 'ignore' });
        await waitFor(() => busNames(env).then((names) => names.includes('org.freedesktop.impl.portal.desktop.kde')), {
          what: 'the KDE backend on the bus', timeout: 20000,
        });
        startProcess('/usr/libexec/xdg-desktop-portal', [], { env, stdio: 'ignore' });
        await waitFor(() => busNames(env).then((names) => names.includes('org.freedesktop.portal.Desktop')), {
          what: 'the portal on the bus', timeout: 20000,
        });

        const program = await startProgram(session, { env: { XDG_SESSION_TYPE: 'wayland', ...session.bus } });
        const page = await program.inspect('murra://app/index.html');
        await page.evaluate(`import('/assets/bridge.js').then(async (bridge) => {
          window.presses = [];
          await bridge.listen('hotkey', (payload) => window.presses.push(payload.action));
          return true;
        })`);
        assert.equal((await invoke(page, 'get_hotkey_reach')).global, false);
        await invoke(page, 'set_hotkeys', { toggle_overlay: 'Ctrl+Alt+D', clear_overlay: null });
        await waitFor(async () => (await invoke(page, 'get_hotkey_reach')).global, { what: 'the portal to hold the shortcut', timeout: 20000 });

        // The shortcut as KDE files it, pressed through KDE's own interface.
        const component = '/component/murra_danmaku';
        const names = await run('gdbus', ['call', '--session', '--dest', 'org.kde.kglobalaccel', '--object-path', component,
          '--method', 'org.kde.kglobalaccel.Component.shortcutNames'], { env });
        assert.match(names, /'toggle_overlay'/);
        await run('gdbus', ['call', '--session', '--dest', 'org.kde.kglobalaccel', '--object-path', component,
          '--method', 'org.kde.kglobalaccel.Component.invokeShortcut', 'toggle_overlay'], { env });
        await waitFor(async () => (await page.evaluate('window.presses')).length === 1, { what: 'the press in the page' });
        assert.deepEqual(await page.evaluate('window.presses'), ['toggle_overlay']);
        await program.stop();
      });
    }
  });
}
