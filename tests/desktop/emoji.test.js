import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { startProgram } from './lib/program.js';
import { grab } from './lib/pictures.js';
import { stopAll, waitFor } from './lib/processes.js';
import { waitForViewable, waitForWindow } from './lib/x11.js';

// Counts the pixels of a screen rectangle that are white (the line's text)
// and those clearly not grey (white text, its black shadow and the grey
// desktop behind all have r = g = b).
async function pixels(desktop, rect) {
  const raw = await grab(desktop, rect);
  const count = { white: 0, coloured: 0 };
  for (let i = 0; i + 2 < raw.length; i += 3) {
    const [r, g, b] = [raw[i], raw[i + 1], raw[i + 2]];
    if (r > 240 && g > 240 && b > 240) count.white += 1;
    if (Math.max(r, g, b) - Math.min(r, g, b) > 60) count.coloured += 1;
  }
  return count;
}

describe('emoji in the overlay', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  it('draws emoji in colour, also those the default sans font has outlines for', async () => {
    const program = await startProgram(desktop);
    const control = await program.inspect('murra://app/index.html');
    await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })');
    await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
    const overlay = await program.inspect('murra://app/danmaku.html');

    // Two lines held still in view: one of emoji that DejaVu Sans also has
    // as black-and-white outlines, one of plain text to prove the measure.
    const lines = [{ content: '😂 😀' }, { content: 'MURRA 弹幕' }];
    const boxes = [];
    for (const message of lines) {
      const index = boxes.length;
      boxes.push(
        await waitFor(async () => {
          await control.evaluate(`import('/assets/bridge.js').then((b) => b.emit('danmaku-message', ${JSON.stringify(message)}))`);
          return overlay.evaluate(`(() => {
            const item = document.querySelectorAll('#danmaku-stage .danmaku-item')[${index}];
            if (!item) return null;
            const [flight] = item.getAnimations();
            flight.pause();
            flight.currentTime = 2500;
            const box = item.getBoundingClientRect();
            return { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
          })()`);
        }, { what: `line ${index} on the stage`, interval: 300 }),
      );
    }
    // Under software GL the first frame with new glyphs can take seconds,
    // and a line of colour glyphs may come a frame after one of text.
    const measure = () => Promise.all(boxes.map((box) => pixels(desktop, box)));
    const [emoji, text] = await waitFor(async () => {
      const counts = await measure();
      return counts[1].white > 50 && counts[0].coloured > 200 && counts;
    }, { what: 'the lines on screen', timeout: 20000 }).catch(measure);
    assert.equal(text.coloured, 0, 'plain text should have no coloured pixels');
    assert.ok(emoji.coloured > 200, `only ${emoji.coloured} coloured pixels in the emoji line`);
    await program.stop();
  });
});
