// Lines in flight held still on the overlay, and the screen read where they
// are: over the user's window they show as pixels of another colour.

import { strict as assert } from 'node:assert';

import { waitFor } from './processes.js';
import { windowInfo } from './x11.js';

const LINES = 8;

/**
 * Puts LINES lines in flight, one a lane, and holds them halfway across, so
 * that the screen can be read where they are. Resolves with their screen
 * rectangles.
 */
export async function holdLines(desktop, control, overlay, overlayId) {
  await overlay.evaluate(`(document.getElementById('danmaku-stage').replaceChildren(), true)`);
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
 * at the top. `read(rect)` gives a screen rectangle's RGB bytes.
 */
export async function linePixels(read, rects, user, area) {
  let shown = 0;
  let total = 0;
  let point = null;
  for (const rect of rects) {
    const part = intersect(rect, area);
    if (!part) continue;
    const pixels = await read(part);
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

/**
 * Waits until the lines show over `area` of the user's window; fails with
 * what the screen showed. `snapshot()` takes a look at the screen and gives
 * the `read` of linePixels for it. Under software GL the web process may
 * take a while over what it draws first.
 */
export async function expectLinesOver(snapshot, rects, user, area, { timeout = 15000 } = {}) {
  let last;
  await waitFor(async () => {
    last = await linePixels(await snapshot(), rects, user, area);
    return last.total > 0 && last.shown > last.total * 0.03;
  }, { what: 'the lines on screen', timeout }).catch(() => {
    assert.fail(`the lines are covered: ${last.shown} of ${last.total} pixels of them show`);
  });
  return last.point;
}
