// The notification area on the test desktop: the XEmbed tray (trayer) and a
// StatusNotifier watcher on a private session bus, both read through
// murra-desktop-helper where no command-line tool can.

import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { helperPath } from './program.js';
import { run, startProcess, waitFor } from './processes.js';
import { windowInfo } from './x11.js';

/** The window owning the X selection `name`, or null. */
export function selectionOwner(env, name) {
  return new Promise((resolve, reject) => {
    execFile(helperPath, ['selection-owner', name], { env, encoding: 'utf8' }, (error, stdout) => {
      if (!error) resolve(stdout.trim());
      else if (error.code === 1) resolve(null);
      else reject(new Error(`${helperPath} selection-owner ${name}: ${error.message}`));
    });
  });
}

/** The window owning the XEmbed tray selection, or null. */
export const trayOwner = (env) => selectionOwner(env, '_NET_SYSTEM_TRAY_S0');

/** Windows of the X tree below the root: id, name, classes and absolute geometry, with depth. */
export async function windowTree(desktop) {
  const out = await run('xwininfo', ['-root', '-tree'], { env: desktop.env });
  const windows = [];
  const line = /^(\s*)(0x[0-9a-f]+) (?:"(.*?)"|\(has no name\)): \((.*?)\)\s+(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/;
  for (const text of out.split('\n')) {
    const m = text.match(line);
    if (!m) continue;
    windows.push({
      depth: m[1].length,
      id: m[2],
      name: m[3] ?? '',
      classes: [...m[4].matchAll(/"(.*?)"/g)].map((c) => c[1]),
      width: Number(m[5]),
      height: Number(m[6]),
      x: Number(m[7]),
      y: Number(m[8]),
    });
  }
  return windows;
}

/** The program's icon window embedded in trayer's panel, or undefined. */
export async function trayIcon(desktop, className = 'murra-danmaku') {
  const windows = await windowTree(desktop);
  const panel = windows.findIndex((w) => w.classes.includes('trayer') && w.name === 'panel');
  if (panel < 0) return undefined;
  for (let i = panel + 1; i < windows.length && windows[i].depth > windows[panel].depth; i++) {
    if (windows[i].classes[0] === className && windows[i].width > 1) return windows[i];
  }
  return undefined;
}

export function waitForTrayIcon(desktop) {
  return waitFor(() => trayIcon(desktop), { what: 'the icon in the tray' });
}

/** A mapped window of the program with this _NET_WM_WINDOW_TYPE (TOOLTIP, POPUP_MENU). */
export async function popupOf(desktop, pid, type) {
  const ids = await run('xdotool', ['search', '--pid', String(pid)], { env: desktop.env }).catch(() => '');
  for (const id of ids.split('\n').filter(Boolean)) {
    const props = await run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: desktop.env }).catch(() => '');
    if (!props.includes(`_NET_WM_WINDOW_TYPE_${type}`)) continue;
    const info = await windowInfo(desktop, id).catch(() => null);
    if (info?.viewable) return { id, ...info };
  }
  return undefined;
}

/**
 * Moves the pointer to x, y. `xdotool mousemove --sync` waits for a motion
 * event, and to the place the pointer already is there is none.
 */
export async function pointTo(desktop, x, y) {
  const location = await run('xdotool', ['getmouselocation', '--shell'], { env: desktop.env });
  if (location.includes(`X=${x}\n`) && location.includes(`Y=${y}\n`)) return;
  await run('xdotool', ['mousemove', '--sync', String(x), String(y)], { env: desktop.env });
}

/**
 * A private session bus; `env` points clients at it. With `activation`
 * false it starts no service of the system's on a client's behalf (a
 * window manager's helpers, which would outlive the test).
 */
export async function startSessionBus({ activation = true } = {}) {
  const folder = await mkdtemp(join(tmpdir(), 'murra-bus-'));
  let args = ['--session', `--address=unix:dir=${folder}`];
  if (!activation) {
    // The session bus's rules, without the folders of services to start.
    const config = join(folder, 'bus.conf');
    await writeFile(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${folder}</listen>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
`);
    args = [`--config-file=${config}`];
  }
  const daemon = startProcess('dbus-daemon', [...args, '--nofork', '--nosyslog', '--print-address=1']);
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: daemon.child.stdout }).once('line', resolve);
    daemon.exited.then(() => reject(new Error('dbus-daemon ended before it listened')));
  });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      await daemon.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}

/**
 * A StatusNotifier watcher (with a host) on the bus; resolves once it owns
 * its name. It refuses the first `refusals` registrations, as a watcher that
 * owns its name before it serves it does.
 */
export async function startStatusWatcher(bus, { refusals = 0 } = {}) {
  const watcher = startProcess(helperPath, ['status-watcher', refusals === Infinity ? 'all' : String(refusals)], {
    env: { ...process.env, ...bus.env },
  });
  const lines = [];
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: watcher.child.stdout }).on('line', (line) => {
      lines.push(line);
      if (line === 'ready') resolve();
    });
    watcher.exited.then(() => reject(new Error('the status watcher ended')));
  });
  await ready;
  return {
    /** The bus names of the items that registered so far. */
    items: () => lines.filter((l) => l.startsWith('registered ')).map((l) => l.slice('registered '.length)),
    /** How many registrations it refused so far. */
    refused: () => lines.filter((l) => l === 'refused').length,
    stop: () => watcher.stop(),
  };
}

/** Calls a D-Bus method with gdbus; resolves with its printed answer. */
export function busCall(bus, destination, path, method, ...args) {
  return run('gdbus', ['call', '--session', '--dest', destination, '--object-path', path, '--method', method, '--', ...args], {
    env: { ...process.env, ...bus.env },
  });
}
