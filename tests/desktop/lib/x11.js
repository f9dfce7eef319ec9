// Reading window state and giving real input on the test desktop, through
// the standard X11 command-line tools.

import { join } from 'node:path';

import { run, startProcess, waitFor } from './processes.js';
import { helperPath } from './program.js';

/** Ids of the windows whose title matches the regular expression text. */
export async function findWindows(desktop, title) {
  try {
    const out = await run('xdotool', ['search', '--name', title], { env: desktop.env });
    return out.split('\n').filter(Boolean);
  } catch {
    return []; // xdotool fails when nothing matches
  }
}

export function waitForWindow(desktop, title, what = `a window titled ${title}`) {
  return waitFor(async () => (await findWindows(desktop, title))[0], { what });
}

/** Map state, client-area geometry and window-manager state of a window. */
export async function windowInfo(desktop, id) {
  const info = await run('xwininfo', ['-id', id], { env: desktop.env });
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const props = await run('xprop', ['-id', id, '_NET_WM_STATE', 'WM_HINTS', '_NET_WM_NAME'], {
    env: desktop.env,
  });
  return {
    viewable: /Map State: IsViewable/.test(info),
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    states: (props.match(/_NET_WM_STATE\(ATOM\) = (.*)/)?.[1] ?? '').split(', ').filter(Boolean),
    acceptsFocus: !/accepts input or input focus: False/.test(props),
    title: JSON.parse(props.match(/_NET_WM_NAME\(UTF8_STRING\) = (".*")/)?.[1] ?? '""'),
  };
}

/**
 * The viewable children of the root window, bottom up: each the window
 * itself (a frame, for a managed one), the client it holds, and whether it
 * is one that no window manager manages.
 */
export async function stacking(desktop) {
  const out = await run(helperPath, ['stacking'], { env: desktop.env });
  return out.trim().split('\n').map((line) => {
    const [frame, client, override] = line.split(' ');
    return { frame: Number(frame), client: Number(client), override: override === '1' };
  });
}

/** Where the window `id` (its frame or itself) is in a stacking() list; -1 if not there. */
export const stackPosition = (stack, id) => stack.findIndex((w) => w.client === Number(id) || w.frame === Number(id));

/** The window the window manager calls active, as a number (0 for none). */
export async function activeWindow(desktop) {
  const out = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { env: desktop.env });
  return Number(out.match(/# (0x[0-9a-f]+)/)?.[1] ?? 0);
}

/** The windows the window manager lists for taskbars and pagers, as numbers. */
export async function clientList(desktop) {
  const out = await run('xprop', ['-root', '_NET_CLIENT_LIST'], { env: desktop.env });
  return [...out.matchAll(/0x[0-9a-f]+/g)].map((m) => Number(m[0]));
}

export function waitForViewable(desktop, id, viewable = true) {
  return waitFor(async () => (await windowInfo(desktop, id)).viewable === viewable, {
    what: `window ${id} to be ${viewable ? 'shown' : 'hidden'}`,
  });
}

/** A real left click at screen coordinates. */
export async function click(desktop, x, y) {
  await run('xdotool', ['mousemove', '--sync', String(x), String(y), 'click', '1'], { env: desktop.env });
}

export function xdotool(desktop, ...args) {
  return run('xdotool', args.map(String), { env: desktop.env });
}

/** Where the middle of a page element is on the screen, in the window `id`. */
export async function elementCentre(desktop, id, page, selector) {
  const box = await page.evaluate(`(() => {
    const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  })()`);
  const window = await windowInfo(desktop, id);
  return { x: window.x + box.x, y: window.y + box.y };
}

/** A real left click on a page element, where a person would click. */
export async function clickElement(desktop, id, page, selector) {
  const { x, y } = await elementCentre(desktop, id, page, selector);
  await click(desktop, x, y);
}

/**
 * Shows the picture `file` as the desktop's own picture, at the top left
 * corner beneath every other window, until the processes are stopped.
 */
export async function showAsDesktop(desktop, file, title) {
  startProcess('display', ['-geometry', '+0+0', '-title', title, file], { env: desktop.env });
  const id = await waitForWindow(desktop, `^${title}$`, `the window "${title}"`);
  // As the desktop's own picture the window manager gives it no frame and
  // keeps it beneath everything. (A full-screen window would come to the top
  // while it has the focus, and keep it: the overlay never takes it.) The
  // window manager reads the type when it takes a window on.
  await run('xprop', ['-id', id, '-f', '_NET_WM_WINDOW_TYPE', '32a', '-set', '_NET_WM_WINDOW_TYPE', '_NET_WM_WINDOW_TYPE_DESKTOP'], { env: desktop.env });
  await xdotool(desktop, 'windowunmap', '--sync', id);
  await xdotool(desktop, 'windowmap', '--sync', id);
  await xdotool(desktop, 'windowmove', '--sync', id, 0, 0);
}

/** The whole screen in one colour beneath every window, as a game would be (a snowy one, in white). */
export async function backdrop(desktop, colour) {
  const file = join(desktop.folder, `backdrop-${colour.replace(/\W/g, '')}.png`);
  await run('convert', ['-size', `${desktop.width}x${desktop.height}`, `xc:${colour}`, file]);
  await showAsDesktop(desktop, file, `backdrop ${colour}`);
}
