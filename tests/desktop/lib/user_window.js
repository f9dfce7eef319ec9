// The user's own window (a game, a meeting) in one plain colour: it reports
// the presses that reach it and whether it has the focus.

import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';

import { programPath } from './program.js';
import { startProcess, waitFor } from './processes.js';

const windowPath = process.env.MURRA_TEST_WINDOW ?? join(dirname(programPath), 'murra-test-window');

/**
 * Opens the window on the desktop (`env` adds to its environment, e.g.
 * GDK_BACKEND=wayland) and resolves once it is on screen.
 */
export async function startUserWindow(desktop, { title = 'the user’s window', colour = '#1e50c8', env = {} } = {}) {
  const child = startProcess(windowPath, [title, colour], {
    env: { ...desktop.env, ...env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = [];
  createInterface({ input: child.child.stdout }).on('line', (line) => lines.push(line));
  const ready = await waitFor(() => lines.find((line) => line.startsWith('ready ')), { what: `"${title}" on screen` });
  const last = (prefix) => lines.findLast((line) => line.startsWith(prefix));
  return {
    title,
    rgb: [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16)),
    /** Its X window, "0x0" for a native Wayland window. */
    id: ready.slice('ready '.length),
    /** "fullscreen", "unfullscreen" or "present", as the window itself asks it. */
    command: (text) => child.child.stdin.write(`${text}\n`),
    presses: () => lines.filter((line) => line.startsWith('press ')).map((line) => line.split(' ').slice(1).map(Number)),
    active: () => lines.lastIndexOf('active') > lines.lastIndexOf('inactive'),
    size: () => last('size ')?.split(' ').slice(1).map(Number),
    stop: () => child.stop(),
  };
}
