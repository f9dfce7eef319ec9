import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { grab } from './lib/pictures.js';
import { stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { backdrop, waitForViewable, waitForWindow, xdotool } from './lib/x11.js';

// The lines' look and the sender filter in the real program, over a white
// screen: where white text with only its soft shadow nearly vanishes.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-a';
const WIDTH = 1280;
const HEIGHT = 800;

/**
 * How many pixels of a screen rectangle are dark (the outline, or a shadow's
 * core) and, with `edges`, also lie right above a white one: the dark edge
 * along the top of a glyph, which an outline draws and the soft shadow,
 * 2 px down, does not.
 */
async function darkPixels(desktop, rect, { edges = false } = {}) {
  const raw = await grab(desktop, rect);
  const at = (x, y) => 3 * (y * rect.width + x);
  const dark = (i) => Math.max(raw[i], raw[i + 1], raw[i + 2]) < 50;
  const white = (i) => Math.min(raw[i], raw[i + 1], raw[i + 2]) > 230;
  let count = 0;
  for (let y = 0; y < rect.height; y++) {
    for (let x = 0; x < rect.width; x++) {
      if (!dark(at(x, y))) continue;
      if (!edges || [1, 2, 3].some((down) => y + down < rect.height && white(at(x, y + down)))) count += 1;
    }
  }
  return count;
}

// The count once the screen shows the same count twice in a row: under
// software GL a change can take a few frames to reach the screen.
async function steadyDark(desktop, rect, options) {
  let last = -1;
  const steady = await waitFor(async () => {
    const now = await darkPixels(desktop, rect, options);
    const same = now === last;
    last = now;
    return same && { dark: now };
  }, { what: 'a steady picture', interval: 400, timeout: 20000 }).catch(() => ({ dark: last }));
  return steady.dark;
}

describe('the lines’ look and the sender filter in the program', { skip }, () => {
  let desktop;
  let service;
  let app;
  let overlay;

  before(async () => {
    desktop = await startDesktop({ width: WIDTH, height: HEIGHT });
    service = await startBuildService();
    await backdrop(desktop, 'white');
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', CHANNEL, 'Lobby');
    app = await startSession(desktop);
    await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
    await app.click('.member-item');
    await waitFor(async () => (await service.streams())[CHANNEL] === 1, { what: 'the stream' });
    await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
    overlay = await app.watchOverlay();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  // A change on "更多设置", as its control gives it.
  const choose = (id, value) =>
    app.control.evaluate(`(() => {
      const control = document.getElementById(${JSON.stringify(id)});
      control.value = ${JSON.stringify(value)};
      control.dispatchEvent(new Event('change'));
      return true;
    })()`);
  const overlayHas = (expression, what) => waitFor(() => overlay.evaluate(expression), { what, timeout: 15000 });

  // Pushes a line through the service and holds it still at `ms` into its flight.
  async function heldLine(content, ms = 5000) {
    await service.push(CHANNEL, { content });
    await app.waitForDrawn(content);
    return overlay.evaluate(`(() => {
      const item = [...document.querySelectorAll('.danmaku-item')].find((node) => node.textContent === ${JSON.stringify(content)});
      const [flight] = item.getAnimations();
      flight.pause();
      flight.currentTime = ${ms};
      const box = item.getBoundingClientRect();
      return { x: Math.floor(box.x) - 4, y: Math.floor(box.y) - 4, width: Math.ceil(box.width) + 8, height: Math.ceil(box.height) + 10 };
    })()`);
  }

  it('never draws a message from a blocked sender, typed into its field', async () => {
    await app.click('#open-more-settings');
    await app.until(`!document.getElementById('more-settings-view').hidden`, 'the second settings page');
    await app.control.evaluate(`(document.getElementById('blocked-authors').scrollIntoView({ block: 'center' }), true)`);
    await app.click('#blocked-authors');
    await xdotool(desktop, 'type', '--delay', '20', 'SpamBot, Troll');
    await xdotool(desktop, 'key', 'Return');
    await app.until(`JSON.parse(localStorage.getItem('murra-danmaku-settings')).blockedAuthors === 'SpamBot, Troll'`, 'the saved senders');
    const before = (await app.drawn()).length;
    for (const message of [
      { content: 'buy gold', authorName: 'spambot' },
      { content: 'first', authorName: 'Bob' },
      { content: 'boo', authorName: ' TROLL ' },
      { content: 'last', authorName: 'Bob' },
    ]) await service.push(CHANNEL, message);
    await app.waitForDrawn('Bob: last');
    assert.deepEqual((await app.drawn()).slice(before), ['Bob: first', 'Bob: last']);
  });

  it('draws an outline that shows over white, on lines already in flight', async () => {
    // Nothing of the control window behind the lines.
    await app.control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "hide_main_window" })');
    const box = await heldLine('雪地里的白字 white on white');
    const counts = {};
    for (const outline of ['none', 'thin', 'thick']) {
      await choose('text-outline', outline);
      await overlayHas(`(document.documentElement.dataset.outline ?? 'none') === '${outline}'`, `the ${outline} outline`);
      counts[outline] = await steadyDark(desktop, box, { edges: true });
    }
    assert.ok(counts.thin > 3 * counts.none, `dark top edges: ${JSON.stringify(counts)}`);
    assert.ok(counts.thick > counts.thin, `dark top edges: ${JSON.stringify(counts)}`);
  });

  it('lays the lanes into the bottom band with the bottom anchor', async () => {
    await app.control.evaluate(`import('/assets/store.js').then(async (store) => {
      const { broadcastSettings } = await import('/assets/settings.js');
      await broadcastSettings(store.updateSettings({ displayArea: 'quarter' }));
      return true;
    })`);
    await choose('area-anchor', 'bottom');
    await overlayHas(`getComputedStyle(document.getElementById('danmaku-stage')).top === '${HEIGHT * 0.75}px'`, 'the bottom band');
    await overlay.evaluate(`(document.querySelectorAll('.danmaku-item').forEach((node) => node.remove()), true)`);
    const boxes = [];
    for (const content of ['底部第一条', '底部第二条', '底部第三条']) boxes.push(await heldLine(content));
    const band = HEIGHT / 4;
    const laneHeight = band / 8;
    for (const box of boxes) {
      // On a lane: the band's top, a whole number of lanes, and 8 px.
      const top = box.y + 4;
      assert.ok(top >= HEIGHT - band && top < HEIGHT && (top - (HEIGHT - band) - 8) % laneHeight === 0, `a line at ${top}`);
    }
    // Drawn there (with the thick outline of the test before), and nothing above the band.
    assert.ok((await steadyDark(desktop, boxes[0])) > 100);
    assert.equal(await steadyDark(desktop, { x: 0, y: 0, width: WIDTH, height: HEIGHT - band - 2 }), 0);
  });
});
