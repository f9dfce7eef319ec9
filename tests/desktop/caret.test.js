import { strict as assert } from 'node:assert';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { grab } from './lib/pictures.js';
import { makeHome, startProgram } from './lib/program.js';
import { stopAll, waitFor } from './lib/processes.js';
import { clickElement, waitForViewable, waitForWindow, windowInfo } from './lib/x11.js';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The search field of the member list, clicked as a person would, so that
// its window has the desktop's focus too (WebKit draws no caret otherwise),
// and where it is on the screen.
async function searchField(desktop, control) {
  const id = await waitForWindow(desktop, '^MURRA Danmaku$');
  await waitForViewable(desktop, id);
  await clickElement(desktop, id, control, '#member-search');
  const window = await windowInfo(desktop, id);
  const box = await waitFor(() => control.evaluate(`(() => {
    const field = document.getElementById('member-search');
    if (document.activeElement !== field) return null;
    const box = field.getBoundingClientRect();
    return { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
  })()`), { what: 'the focused search field' });
  return { ...box, x: window.x + box.x, y: window.y + box.y };
}

describe('the text caret', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  // The desktop's settings as GTK reads them from the user's settings.ini.
  const desktops = [
    ['stops blinking after the desktop\'s timeout', 'gtk-cursor-blink-time=400\ngtk-cursor-blink-timeout=1'],
    ['does not blink on a desktop that never blinks it', 'gtk-cursor-blink=false'],
  ];
  for (const [title, settings] of desktops) {
    it(title, async () => {
      const home = await makeHome();
      await mkdir(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
      await writeFile(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), `[Settings]\n${settings}\n`);
      const program = await startProgram(desktop, { home });
      const control = await program.inspect('murra://app/index.html');
      const field = await searchField(desktop, control);
      // Past the timeout, then more than a whole blink cycle of pictures:
      // all the same.
      await sleep(4000);
      const pictures = [];
      for (let i = 0; i < 6; i++) {
        pictures.push(await grab(desktop, field));
        await sleep(250);
      }
      assert.ok(pictures.every((picture) => picture.equals(pictures[0])), 'the caret should stand still');
      await program.stop();
      await home.remove();
    });
  }
});
