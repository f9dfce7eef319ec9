// The headless demo: on a virtual desktop, does what a first-time user does
// and keeps pictures of it.

import { join } from 'node:path';

import { startProgram } from '../../tests/desktop/lib/program.js';
import { around, cut, savePicture, steadyPicture } from '../../tests/desktop/lib/pictures.js';
import { run, startProcess, waitFor } from '../../tests/desktop/lib/processes.js';
import { clickElement, findWindows, waitForViewable, waitForWindow, windowInfo } from '../../tests/desktop/lib/x11.js';

// The demo community's first member never leaves voice, so there is chat.
const DEMO_MEMBER = '100001';

/** A colourful full-screen window beneath everything, as a game would be. */
async function busyBackground(desktop) {
  const file = join(desktop.folder, 'background.png');
  await run('convert', ['-size', `${desktop.width}x${desktop.height}`, '-seed', '11', 'plasma:fractal', '-blur', '0x1', file]);
  startProcess('display', ['-backdrop', '-background', '#1d1a26', '-geometry', '+0+0', '-title', 'game', file], {
    env: desktop.env,
  });
  await waitForWindow(desktop, '^game$', 'the background window');
  // Kept beneath the program's windows, as a game the user switched from.
  for (const id of [...(await findWindows(desktop, '^(game|Backdrop)$'))]) {
    await run('wmctrl', ['-i', '-r', id, '-b', 'add,below'], { env: desktop.env });
  }
}

/**
 * Starts the program, pictures the control window, picks the demo member
 * with a click, hides the control window with its own button, and pictures
 * the danmaku flying. Resolves with the two files.
 */
export async function showDemo(desktop, out) {
  await busyBackground(desktop);
  const screen = { x: 0, y: 0, width: desktop.width, height: desktop.height };
  const before = await steadyPicture(desktop, screen);
  const program = await startProgram(desktop);
  const control = await program.inspect('murra://app/index.html');
  const mainId = await waitForWindow(desktop, '^MURRA Danmaku$');
  await waitForViewable(desktop, mainId);
  await waitFor(() => control.evaluate(`document.querySelectorAll('.member-item').length > 0`), {
    what: 'the demo members',
    timeout: 20000,
  });
  // Two animation frames: the page has drawn its rows at least once.
  await control.evaluate('new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))))');
  const rect = around(desktop, await windowInfo(desktop, mainId));
  await steadyPicture(desktop, rect, { unlike: cut(desktop, before, rect) });
  const controlPicture = join(out, 'control-window.png');
  await savePicture(desktop, controlPicture, rect);

  // The member's row, found by id, clicked as a person would.
  const index = await control.evaluate(
    `[...document.querySelectorAll('.member-item .member-id')].findIndex((id) => id.textContent === '${DEMO_MEMBER}')`,
  );
  if (index < 0) throw new Error(`the demo member ${DEMO_MEMBER} is not in the list`);
  await clickElement(desktop, mainId, control, `.member-item:nth-child(${index + 1})`);

  const overlayId = await waitForWindow(desktop, '^MURRA 弹幕层$', 'the overlay');
  await waitForViewable(desktop, overlayId);
  const overlay = await program.inspect('murra://app/danmaku.html');
  await waitFor(() => overlay.evaluate(`document.querySelectorAll('.danmaku-item').length >= 3`), {
    what: 'three lines in flight',
    timeout: 45000,
  });
  // To the tray with the window's own minimize button; the chat goes on.
  await clickElement(desktop, mainId, control, '#minimize-window');
  await waitForViewable(desktop, mainId, false);
  await new Promise((resolve) => setTimeout(resolve, 4000)); // the lines spread out
  const overlayPicture = join(out, 'danmaku-overlay.png');
  await savePicture(desktop, overlayPicture);
  control.close();
  overlay.close();
  await program.stop();
  return [controlPicture, overlayPicture];
}
