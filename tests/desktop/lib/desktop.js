// A throwaway X desktop: Xvfb with a window manager, openbox and the picom
// compositor (transparent windows need one) unless another is asked for.

import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { run, startProcess, waitFor } from './processes.js';
import { selectionOwner, startSessionBus, trayOwner } from './tray.js';

// The window managers people run, each composited: openbox with picom, or
// one that composites by itself. All but openbox want a session bus.
const WINDOW_MANAGERS = {
  openbox: { command: 'openbox', args: ['--sm-disable'] },
  xfwm4: { command: 'xfwm4', args: ['--compositor=on', '--sm-client-disable'], bus: true },
  mutter: { command: 'mutter', args: ['--x11', '--replace'], bus: true },
  // Under software GL KWin would leave compositing off unless told.
  kwin: { command: 'kwin_x11', args: ['--replace'], bus: true, env: { KWIN_COMPOSE: 'O2' } },
  // GNOME's own session on X11, with its top bar. It asks the system bus for
  // logind, and gives up without one: it gets a private one, empty.
  'gnome-shell': { command: 'gnome-shell', args: ['--x11', '--replace'], bus: true, systemBus: true, runtime: true },
};

const shellCall = (env, ...args) => run('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell',
  '--object-path', '/org/gnome/Shell', '--method', ...args], { env });

// GNOME Shell ends its start in its overview, over every window: it is
// left, as a user does with Escape, once the shell is there.
export async function leaveOverview(env) {
  const active = () => shellCall(env, 'org.freedesktop.DBus.Properties.Get', 'org.gnome.Shell', 'OverviewActive');
  await waitFor(async () => (await active()).includes('true'), { what: 'GNOME Shell’s overview', timeout: 30000 });
  await waitFor(async () => {
    if ((await active()).includes('false')) return true;
    await shellCall(env, 'org.freedesktop.DBus.Properties.Set', 'org.gnome.Shell', 'OverviewActive', '<false>');
    return false;
  }, { what: 'the overview to close', timeout: 15000, interval: 500 });
}

async function displayNumber(xvfb) {
  // Xvfb writes the display number it chose to fd 3 once it accepts clients.
  let text = '';
  for await (const chunk of xvfb.child.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) return text.trim();
  }
  throw new Error('Xvfb ended before it chose a display');
}

/** A fresh home and XDG folders below `folder`, for a desktop's own processes. */
export async function homeIn(folder) {
  const home = join(folder, 'home');
  await mkdir(home, { recursive: true });
  return {
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
  };
}

/**
 * Starts the desktop. `wm` names the window manager (openbox, xfwm4, mutter,
 * kwin, gnome-shell); `compositor` false leaves openbox without picom. `tray` adds trayer,
 * an XEmbed notification area at the top right, and waits until it owns the
 * tray selection.
 */
export async function startDesktop({ width = 1280, height = 800, wm = 'openbox', compositor = true, tray = false } = {}) {
  const folder = await mkdtemp(join(tmpdir(), 'murra-desktop-'));
  const xvfb = startProcess(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const display = `:${await displayNumber(xvfb)}`;
  const env = { ...process.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;

  const helpers = [xvfb];
  const manager = WINDOW_MANAGERS[wm];
  // A home of its own: window managers write their settings there.
  let managerEnv = { ...env, ...manager.env, ...(await homeIn(folder)) };
  if (manager.bus) {
    const bus = await startSessionBus({ activation: false });
    helpers.push(bus);
    managerEnv = { ...managerEnv, ...bus.env };
  }
  if (manager.systemBus) {
    const bus = await startSessionBus({ activation: false });
    helpers.push(bus);
    managerEnv.DBUS_SYSTEM_BUS_ADDRESS = bus.env.DBUS_SESSION_BUS_ADDRESS;
  }
  if (manager.runtime) {
    const runtime = join(folder, 'runtime');
    await mkdir(runtime, { mode: 0o700 });
    managerEnv.XDG_RUNTIME_DIR = runtime;
  }
  helpers.push(startProcess(manager.command, manager.args, { env: managerEnv, stdio: 'ignore' }));
  await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).includes('window id'), {
    what: `the window manager ${wm}`, timeout: 20000,
  });

  // picom beside openbox; stopped and started again by the tests that take
  // compositing away.
  let picom = null;
  const startPicom = async () => {
    const pidFile = join(folder, 'picom.pid');
    await rm(pidFile, { force: true });
    // picom writes its PID file once it has taken the compositing selection.
    picom = startProcess('picom', ['--backend', 'xrender', '--write-pid-path', pidFile], { env });
    await waitFor(() => readFile(pidFile, 'utf8').then((text) => text.trim() !== ''), {
      what: 'the compositor',
    });
  };
  if (wm !== 'openbox') {
    await waitFor(() => selectionOwner(env, '_NET_WM_CM_S0'), { what: `${wm} to composite`, timeout: 20000 });
    if (wm === 'gnome-shell') await leaveOverview(managerEnv);
  } else if (compositor) {
    await startPicom();
  }

  if (tray) {
    helpers.push(startProcess('trayer', [
      '--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24', '--SetDockType', 'true',
    ], { env }));
    await waitFor(() => trayOwner(env), { what: 'trayer to own the tray selection' });
  }

  return {
    display,
    env,
    wm,
    width,
    height,
    folder,
    /** Stops picom (openbox's compositor) until startCompositor(). */
    async stopCompositor() {
      await picom?.stop();
      picom = null;
      await waitFor(async () => !(await selectionOwner(env, '_NET_WM_CM_S0')), { what: 'compositing to stop' });
    },
    startCompositor: startPicom,
    async stop() {
      await picom?.stop();
      for (const helper of helpers.reverse()) await helper.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}

/** Saves a screenshot of the whole screen as PNG. */
export function screenshot(desktop, file) {
  return run('import', ['-window', 'root', file], { env: desktop.env });
}
