// A throwaway Wayland session: KWin or GNOME Shell on a virtual output,
// with the Xwayland server it starts for X11 clients (the program among
// them). Native clients get `waylandEnv`; X11 clients `env`. The screen is
// read through the compositor's own screenshot interface: Xwayland's root
// window holds no picture of the native windows.

import { copyFile, mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { homeIn, leaveOverview } from './desktop.js';
import { helperPath } from './program.js';
import { descendants, run, startProcess, waitFor } from './processes.js';
import { startSessionBus } from './tray.js';

const SOCKET = 'wayland-murra';

// The display and authority file of the Xwayland server below `pid`.
async function xwaylandOf(pid) {
  for (const child of await descendants(pid)) {
    const words = (await readFile(`/proc/${child}/cmdline`, 'utf8').catch(() => '')).split('\0');
    if (!words[0].endsWith('Xwayland')) continue;
    const display = words.find((word) => /^:\d+$/.test(word));
    const auth = words[words.indexOf('-auth') + 1];
    if (display) return { DISPLAY: display, ...(words.includes('-auth') ? { XAUTHORITY: auth } : {}) };
  }
  return null;
}

/** Starts the session; `compositor` is 'kwin' or 'gnome-shell'. */
export async function startWaylandSession({ compositor, width = 1280, height = 800 }) {
  const folder = await mkdtemp(join(tmpdir(), 'murra-wayland-'));
  const runtime = join(folder, 'runtime');
  await mkdir(runtime, { mode: 0o700 });
  const helpers = [];
  const session = await startSessionBus({ activation: false });
  helpers.push(session);
  const base = { ...process.env, ...session.env, ...(await homeIn(folder)), XDG_RUNTIME_DIR: runtime };
  delete base.DISPLAY;
  delete base.WAYLAND_DISPLAY;

  let child;
  if (compositor === 'kwin') {
    // Debian's binary carries a file capability that these machines refuse
    // to run; a plain copy of the same name does without it.
    const binary = join(folder, 'kwin_wayland');
    await copyFile('/usr/bin/kwin_wayland', binary);
    child = startProcess(binary, [
      '--virtual', '--width', String(width), '--height', String(height), '--xwayland', '--socket', SOCKET,
      '--no-lockscreen',
    ], { env: { ...base, KWIN_SCREENSHOT_NO_PERMISSION_CHECKS: '1', KWIN_COMPOSE: 'O2' }, stdio: 'ignore' });
  } else {
    const system = await startSessionBus({ activation: false });
    helpers.push(system);
    base.DBUS_SYSTEM_BUS_ADDRESS = system.env.DBUS_SESSION_BUS_ADDRESS;
    child = startProcess('gnome-shell', [
      '--wayland', '--headless', '--virtual-monitor', `${width}x${height}`, '--wayland-display', SOCKET,
    ], { env: base, stdio: 'ignore' });
  }
  helpers.push(child);
  const x11 = await waitFor(() => xwaylandOf(child.pid), { what: `${compositor}'s Xwayland`, timeout: 30000 });
  const env = { ...base, ...x11 };
  await waitFor(() => run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env }).then((out) => out.includes('window id')), {
    what: `${compositor} managing Xwayland's windows`, timeout: 30000,
  });
  if (compositor === 'gnome-shell') await leaveOverview(base);

  return {
    compositor,
    env,
    /** The session bus, for the program: the portal is there. */
    bus: session.env,
    waylandEnv: { ...base, WAYLAND_DISPLAY: SOCKET, GDK_BACKEND: 'wayland' },
    width,
    height,
    folder,
    /** The whole screen's RGB bytes, row by row, as the compositor shows it. */
    async screen() {
      const file = join(folder, compositor === 'kwin' ? 'screen.ppm' : 'screen.png');
      if (compositor === 'kwin') {
        await run(helperPath, ['kwin-screenshot', '0', '0', String(width), String(height), file], { env: base });
      } else {
        await run(helperPath, ['shell-screenshot', file], { env: base });
      }
      return run('convert', [file, '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
    },
    async stop() {
      for (const helper of helpers.reverse()) await helper.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}
