// A throwaway X desktop: Xvfb, the openbox window manager and the picom
// compositor (transparent windows need one).

import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { run, startProcess, waitFor } from './processes.js';
import { trayOwner } from './tray.js';

async function displayNumber(xvfb) {
  // Xvfb writes the display number it chose to fd 3 once it accepts clients.
  let text = '';
  for await (const chunk of xvfb.child.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) return text.trim();
  }
  throw new Error('Xvfb ended before it chose a display');
}

/**
 * Starts the desktop. `tray` adds trayer, an XEmbed notification area at the
 * top right, and waits until it owns the tray selection.
 */
export async function startDesktop({ width = 1280, height = 800, compositor = true, tray = false } = {}) {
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
  const openbox = startProcess('openbox', ['--sm-disable'], { env });
  helpers.push(openbox);
  await waitFor(async () => (await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env })).includes('window id'), {
    what: 'the window manager',
  });

  if (compositor) {
    const pidFile = join(folder, 'picom.pid');
    // picom writes its PID file once it has taken the compositing selection.
    helpers.push(startProcess('picom', ['--backend', 'xrender', '--write-pid-path', pidFile], { env }));
    await waitFor(() => readFile(pidFile, 'utf8').then((text) => text.trim() !== ''), {
      what: 'the compositor',
    });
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
    width,
    height,
    folder,
    async stop() {
      for (const helper of helpers.reverse()) await helper.stop();
      await rm(folder, { recursive: true, force: true });
    },
  };
}

/** Saves a screenshot of the whole screen as PNG. */
export function screenshot(desktop, file) {
  return run('import', ['-window', 'root', file], { env: desktop.env });
}
