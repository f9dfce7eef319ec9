import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { expectLinesOver, holdLines } from './lib/lines.js';
import { grab, steadyPicture } from './lib/pictures.js';
import { run, stopAll, waitFor } from './lib/processes.js';
import { startProgram } from './lib/program.js';
import { startUserWindow } from './lib/user_window.js';
import { activeWindow, click, stacking, stackPosition, waitForViewable, waitForWindow, windowInfo } from './lib/x11.js';

// The overlay's one promise, under the window managers people run: the
// lines are over whatever the user looks at, a window they raised or one
// made fullscreen, and every click still goes to that window.

for (const wm of ['openbox', 'xfwm4', 'mutter', 'kwin', 'gnome-shell']) {
  describe(`the overlay on top under ${wm}`, () => {
    let desktop;
    let program;
    let control;
    let overlay;
    let overlayId;
    let mainId;
    let user;

    before(async () => {
      desktop = await startDesktop({ wm });
      program = await startProgram(desktop);
      control = await program.inspect('murra://app/index.html');
      mainId = await waitForWindow(desktop, '^MURRA Danmaku$');
      await waitForViewable(desktop, mainId);
      assert.equal(await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })'), null);
      overlayId = await waitForWindow(desktop, '^MURRA 弹幕层$', 'the overlay to load and retitle itself');
      await waitForViewable(desktop, overlayId);
      overlay = await program.inspect('murra://app/danmaku.html');
      user = await startUserWindow(desktop);
    });
    after(async () => {
      await stopAll();
      await desktop?.stop();
    });

    // What the user sees and does: the lines over their window, a press on a
    // line's pixels reaching that window, and the focus staying there.
    async function expectOnTop(area) {
      const rects = await holdLines(desktop, control, overlay, overlayId);
      const point = await expectLinesOver(async () => (rect) => grab(desktop, rect), rects, user, area);
      const stack = await stacking(desktop);
      const over = stackPosition(stack, overlayId);
      assert.ok(over > stackPosition(stack, user.id) && over > stackPosition(stack, mainId),
        `the overlay is not above both windows: ${JSON.stringify(stack)}`);

      const pressed = user.presses().length;
      await click(desktop, point.x, point.y);
      const window = await windowInfo(desktop, user.id);
      await waitFor(() => user.presses().length > pressed, { what: 'the press to reach the user’s window' });
      assert.deepEqual(user.presses().at(-1), [point.x - window.x, point.y - window.y]);
      assert.equal(await activeWindow(desktop), Number(user.id));
      assert.ok(user.active(), 'the user’s window lost the focus');
    }

    it('flies over a window the user raised, the control window beneath', async () => {
      // The control window first, so that the user's window comes later.
      await run('wmctrl', ['-i', '-a', mainId], { env: desktop.env });
      await run('wmctrl', ['-i', '-a', user.id], { env: desktop.env });
      await waitFor(() => user.active(), { what: 'the user’s window to have the focus' });
      await waitFor(async () => (await activeWindow(desktop)) === Number(user.id), { what: 'the user’s window active' });
      await expectOnTop(await windowInfo(desktop, user.id));
    });

    it('flies over a fullscreen window', async () => {
      await run('wmctrl', ['-i', '-r', user.id, '-b', 'add,fullscreen'], { env: desktop.env });
      await waitFor(() => String(user.size()) === String([desktop.width, desktop.height]), { what: 'the window fullscreen' });
      await expectOnTop(await windowInfo(desktop, user.id));
    });

    if (wm === 'gnome-shell') {
      it('leaves GNOME its top bar: the overlay covers the work area beneath it and hides nothing', async () => {
        await run('wmctrl', ['-i', '-r', user.id, '-b', 'remove,fullscreen'], { env: desktop.env });
        await waitFor(() => String(user.size()) !== String([desktop.width, desktop.height]), { what: 'the window back' });
        const area = await run('xprop', ['-root', '_NET_WORKAREA'], { env: desktop.env });
        const [x, y, width, height] = area.match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
        assert.ok(y > 0, `no top bar reserves its strip: ${area}`);
        const overlayInfo = await windowInfo(desktop, overlayId);
        assert.deepEqual([overlayInfo.x, overlayInfo.y, overlayInfo.width, overlayInfo.height], [x, y, width, height]);

        // "Activities" at the bar's left end, as it is without the overlay.
        const corner = { x: 0, y: 0, width: 160, height: y };
        const light = (pixels) => pixels.filter((value, i) => i % 3 === 0 && value > 200).length;
        assert.equal(await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "hide_danmaku_overlay" })'), null);
        await waitForViewable(desktop, overlayId, false);
        const without = await steadyPicture(desktop, corner);
        assert.ok(light(without) > 20, 'no top bar to compare with');
        assert.equal(await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })'), null);
        await waitForViewable(desktop, overlayId);
        await expectOnTop(await windowInfo(desktop, user.id));
        assert.ok((await grab(desktop, corner)).equals(without), 'the top bar changed under the overlay');
      });
    }
  });
}
