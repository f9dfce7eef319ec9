import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { grab, steadyPicture } from './lib/pictures.js';
import { run, stopAll, waitFor } from './lib/processes.js';
import { startProgram } from './lib/program.js';
import { startUserWindow } from './lib/user_window.js';
import { activeWindow, click, stacking, stackPosition, waitForViewable, waitForWindow, windowInfo } from './lib/x11.js';

// The overlay's one promise, under the window managers people run: the
// lines are over whatever the user looks at, a window they raised or one
// made fullscreen, and every click still goes to that window.

const LINES = 8;

/**
 * Puts LINES lines in flight, one a lane, and holds them halfway across, so
 * that the screen can be read where they are. Resolves with their screen
 * rectangles.
 */
async function holdLines(desktop, control, overlay, overlayId) {
  await overlay.evaluate(`(window.held = [], document.getElementById('danmaku-stage').replaceChildren(), true)`);
  await control.evaluate(`import('/assets/bridge.js').then(async (bridge) => {
    for (let i = 0; i < ${LINES}; i++) await bridge.emit('danmaku-message', { content: '弹幕在最上面 MMMM ' + i, authorName: 'Alice' });
    return true;
  })`);
  await waitFor(() => overlay.evaluate(`document.getElementById('danmaku-stage').children.length === ${LINES}`), {
    what: `${LINES} lines in flight`,
  });
  const rects = await overlay.evaluate(`(() => {
    for (const animation of document.getAnimations()) {
      animation.pause();
      animation.currentTime = animation.effect.getComputedTiming().duration / 2;
    }
    return [...document.getElementById('danmaku-stage').children].map((line) => {
      const box = line.getBoundingClientRect();
      return { x: Math.round(box.x), y: Math.round(box.y), width: Math.round(box.width), height: Math.round(box.height) };
    });
  })()`);
  const origin = await windowInfo(desktop, overlayId);
  return rects.map((r) => ({ ...r, x: r.x + origin.x, y: r.y + origin.y }));
}

function intersect(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const width = Math.min(a.x + a.width, b.x + b.width) - x;
  const height = Math.min(a.y + a.height, b.y + b.height) - y;
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

/**
 * The pixels of the lines that the screen shows over the user's window:
 * those inside a line's rectangle that are not the window's own colour, and
 * one of them to click, in the lowest line: the desktop's own banners come
 * at the top.
 */
async function linePixels(desktop, rects, user, area) {
  let shown = 0;
  let total = 0;
  let point = null;
  for (const rect of rects) {
    const part = intersect(rect, area);
    if (!part) continue;
    const pixels = await grab(desktop, part);
    for (let i = 0; i < pixels.length; i += 3) {
      total += 1;
      const far = Math.abs(pixels[i] - user.rgb[0]) + Math.abs(pixels[i + 1] - user.rgb[1]) + Math.abs(pixels[i + 2] - user.rgb[2]);
      // A glyph's white core, not the edge of its shadow.
      if (far > 300) {
        shown += 1;
        const n = i / 3;
        point = { x: part.x + (n % part.width), y: part.y + Math.floor(n / part.width) };
      }
    }
  }
  return { shown, total, point };
}

/** Waits until the lines show over `area` of the user's window; fails with what the screen showed. */
async function expectLinesOver(desktop, rects, user, area) {
  let last;
  await waitFor(async () => {
    last = await linePixels(desktop, rects, user, area);
    return last.total > 0 && last.shown > last.total * 0.03;
  }, { what: 'the lines on screen', timeout: 15000 }).catch(() => {
    assert.fail(`the lines are covered: ${last.shown} of ${last.total} pixels of them show`);
  });
  return last.point;
}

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
      const point = await expectLinesOver(desktop, rects, user, area);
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
