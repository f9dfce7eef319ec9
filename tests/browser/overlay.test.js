import { strict as assert } from 'node:assert';
import { after, before, beforeEach, afterEach, describe, it } from 'node:test';

import { launchBrowser } from './lib/browser.js';
import { startPagesServer } from './lib/pages_server.js';
import { ShellShim } from './lib/shell_shim.js';

const LONG = '弹幕'.repeat(150);

describe('overlay page', () => {
  let server;
  let browser;
  let context;
  let shell;
  let page;

  before(async () => {
    server = await startPagesServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // Opens the overlay in a 1920 x 1080 window, with `stored` in page storage.
  async function openOverlay(stored) {
    context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
    shell = new ShellShim();
    await shell.attach(context);
    if (stored !== undefined) {
      await context.addInitScript((text) => localStorage.setItem('murra-danmaku-settings', text), JSON.stringify(stored));
    }
    page = await context.newPage();
    await page.goto(`${server.origin}/danmaku.html`);
    await shell.until(() => shell.listens('danmaku', 'danmaku-message'));
  }

  const send = (...contents) =>
    contents.reduce(
      (done, content) => done.then(() => shell.emit('danmaku-message', typeof content === 'string' ? { content } : content)),
      Promise.resolve(),
    );

  // What is on the stage, as computed by the engine.
  const items = () =>
    page.$$eval('#danmaku-stage .danmaku-item', (nodes) =>
      nodes.map((node) => {
        const style = getComputedStyle(node);
        return {
          text: node.textContent,
          children: node.children.length,
          top: parseFloat(style.top),
          duration: style.animationDuration,
          color: style.color,
          fontSize: style.fontSize,
          opacity: style.opacity,
        };
      }),
    );

  const tops = async () => (await items()).map((item) => Math.round(item.top * 100) / 100);

  beforeEach(() => openOverlay());
  afterEach(async () => {
    await context?.close();
  });

  it('starts by retitling its window, asking for click-through and listening', async () => {
    assert.equal(shell.titles.get('danmaku'), 'MURRA 弹幕层');
    assert.deepEqual(shell.commands, [{ label: 'danmaku', cmd: 'set_overlay_click_through' }]);
    assert.ok(shell.listens('danmaku', 'danmaku-settings'));
  });

  it('puts the n-th accepted line in lane n modulo the lane count', async () => {
    await send(...'abcdefghi');
    assert.deepEqual(await tops(), [8, 143, 278, 413, 548, 683, 818, 953, 8]);
  });

  it('lets a quarter or a half of the window hold the lanes', async () => {
    for (const [area, height] of [['quarter', 270], ['half', 540], ['elsewhere', 1080]]) {
      await shell.emit('danmaku-settings', { displayArea: area });
      const stage = await page.$eval('#danmaku-stage', (node) => node.getBoundingClientRect().height);
      assert.equal(stage, height, area);
    }
    await shell.emit('danmaku-settings', { displayArea: 'quarter' });
    await send('a', 'b');
    assert.deepEqual(await tops(), [8, 41.75]);
  });

  it('gives no lane to a message the filter drops', async () => {
    await shell.emit('danmaku-settings', { blockedWords: 'spoiler' });
    const errors = [];
    page.on('console', (message) => message.type() === 'error' && errors.push(message.text()));
    await send('first', 'a spoiler', ' \u3000 ', { content: 5 }, { authorName: 'no content' }, 'second');
    assert.deepEqual((await items()).map((item) => item.text), ['first', 'second']);
    assert.deepEqual(await tops(), [8, 143]);
    assert.equal(errors.length, 2);
  });

  it('moves to fewer lanes at once, also for lines in flight', async () => {
    await send(...'abcdefg'); // lanes 0 to 6
    await shell.emit('danmaku-settings', { density: 3 });
    await send('h'); // counter 7: lane 7 mod 3
    const now = await tops();
    assert.equal(now[1], 368); // lane 1 of 3
    assert.equal(now[6], 6 * 360 + 8); // below the area, hidden by the stage
    assert.equal(now[7], 368);
  });

  it('keeps the speed of lines in flight while their look follows every change', async () => {
    await send('a', 'b');
    await shell.emit('danmaku-settings', {
      speed: 6, color: '#ff0000', fontSize: 40, opacity: 55, density: 4, displayArea: 'half',
    });
    await send('c');
    const [, second, third] = await items();
    assert.deepEqual(
      [second.duration, second.color, second.fontSize, second.opacity, second.top],
      ['14s', 'rgb(255, 0, 0)', '40px', '0.55', 143],
    );
    assert.equal(third.duration, '6s');
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--danmaku-opacity')), '0.55');
  });

  it('resets the fields a settings event leaves out', async () => {
    await shell.emit('danmaku-settings', { fontSize: 50, color: '#00ff00' });
    await shell.emit('danmaku-settings', { speed: 20 });
    await send('a');
    const [item] = await items();
    assert.deepEqual([item.fontSize, item.color, item.duration], ['32px', 'rgb(255, 255, 255)', '20s']);
  });

  it('shows markup as text and puts the author before the content', async () => {
    await send({ content: '<b>bold</b> <img src=x onerror=alert(1)>', authorName: ' 小明 ' });
    const [item] = await items();
    assert.equal(item.text, '小明: <b>bold</b> <img src=x onerror=alert(1)>');
    assert.equal(item.children, 0);
  });

  it('keeps a long line on one line and flies it fully across', async () => {
    await send(LONG);
    const path = await page.$eval('.danmaku-item', (node) => {
      const [animation] = node.getAnimations();
      animation.pause();
      animation.currentTime = 0;
      const start = node.getBoundingClientRect();
      animation.currentTime = 14000;
      const end = node.getBoundingClientRect();
      return { height: start.height, width: start.width, startLeft: start.left, endRight: end.right };
    });
    assert.equal(path.height, 32); // one line of line-height 1
    assert.ok(path.width > 1920);
    assert.equal(path.startLeft, 1920);
    assert.equal(Math.round(path.endRight), -80);
  });

  it('removes a line when its animation ends', async () => {
    await send('a', 'b');
    await page.$$eval('.danmaku-item', (nodes) => nodes.forEach((node) => node.getAnimations()[0].finish()));
    await page.waitForFunction(() => document.querySelectorAll('.danmaku-item').length === 0);
  });

  it('lets the oldest lines leave early beyond 2,000 in flight, and counts them in the console', async () => {
    const warnings = [];
    page.on('console', (message) => message.type() === 'warning' && warnings.push(message.text()));
    await page.evaluate(() => {
      for (let n = 1; n <= 2005; n++) window.__murraDeliver('danmaku-message', { content: `#${n}` });
    });
    const texts = await page.$$eval('.danmaku-item', (nodes) => nodes.map((node) => node.textContent));
    assert.equal(texts.length, 2000);
    assert.equal(texts[0], '#6');
    assert.equal(texts.at(-1), '#2005');
    // One report per flood, a few seconds after it began.
    for (const deadline = Date.now() + 8000; warnings.length === 0 && Date.now() < deadline;) await page.waitForTimeout(100);
    assert.deepEqual(warnings, ['5 danmaku lines left the screen early: more than 2000 would have been in flight']);
    // Below the bound again: nothing more leaves early.
    await page.$$eval('.danmaku-item', (nodes) => nodes.slice(0, 10).forEach((node) => node.remove()));
    await send('after');
    assert.equal(await page.$$eval('.danmaku-item', (nodes) => nodes.length), 1991);
  });

  it('asks the shell to give freed memory back after the stage empties, unless a line comes first', async () => {
    await page.clock.install();
    await page.evaluate(() => {
      window.gaveBack = [];
      window.murraGiveBackMemory = (everything) => window.gaveBack.push(everything);
    });
    const gaveBack = () => page.evaluate(() => window.gaveBack.length);
    const finishAll = () => page.$$eval('.danmaku-item', (nodes) => nodes.forEach((node) => node.getAnimations()[0].finish()));
    const emptied = () => page.waitForFunction(() => document.querySelectorAll('.danmaku-item').length === 0);

    await send('a');
    await finishAll();
    await emptied();
    await page.clock.runFor(3000);
    await send('b'); // before the pool has aged: nothing is due any more
    await page.clock.runFor(20000);
    assert.equal(await gaveBack(), 0);

    await finishAll();
    await emptied();
    await page.clock.runFor(60000);
    // The engine's own memory only with the last: one full release a stage.
    assert.deepEqual(await page.evaluate(() => window.gaveBack), [false, false, true]);
    // What is asked for is gone again: no dot stays behind.
    assert.equal(await page.$$eval('.tile-pool-nudge', (nodes) => nodes.length), 0);
  });

  describe('with lane mode "avoid-overlap"', () => {
    // Every line in flight, stopped where it would be after `ms`.
    const flownFor = (ms) =>
      page.$$eval('.danmaku-item', (nodes, time) => nodes.forEach((node) => {
        const [animation] = node.getAnimations();
        animation.pause();
        animation.currentTime = time;
      }), ms);

    it('takes the first lane whose last line is far enough ahead', async () => {
      await shell.emit('danmaku-settings', { laneMode: 'avoid-overlap' });
      await send('a', 'b'); // the first is not in yet when the second comes
      await flownFor(7000);
      await send('c', 'd', 'e');
      assert.deepEqual(await tops(), [8, 143, 8, 143, 278]);
    });

    it('falls back to rotation when no lane is free', async () => {
      await shell.emit('danmaku-settings', { laneMode: 'avoid-overlap', density: 3 });
      await send('a', 'b', 'c', 'd'); // the fourth has no free lane: counter 3 of 3 lanes
      assert.deepEqual(await tops(), [8, 368, 728, 8]);
    });

    it('keeps a long fast line out of the lane of a short slow one it would catch', async () => {
      await shell.emit('danmaku-settings', { laneMode: 'avoid-overlap' });
      await send('short');
      await flownFor(2000); // in, but 12 s from leaving
      await send(LONG); // several times as fast
      await send('x'); // as slow as the first: that lane is free for it
      assert.deepEqual(await tops(), [8, 143, 8]);
    });
  });

  it('removes every line in flight on request, and the rotation goes on', async () => {
    await send('a', 'b');
    await shell.emit('danmaku-clear');
    assert.deepEqual(await items(), []);
    await send('c');
    assert.deepEqual(await tops(), [278]);
  });

  it('counts a damaged lane count as eight lanes', async () => {
    for (const density of [0, 2.5, 'x', null]) {
      await shell.emit('danmaku-settings', { density });
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--danmaku-lanes')), '8');
    }
    await send('a', 'b');
    assert.deepEqual(await tops(), [8, 143]);
  });

  describe('the look of the lines', () => {
    const SOFT_SHADOWS = 'rgba(0, 0, 0, 0.9) 0px 2px 2px, rgba(0, 0, 0, 0.75) 0px 0px 8px';
    const DEFAULT_STACK = '"Microsoft YaHei UI", "Segoe UI", system-ui, sans-serif';
    const look = () =>
      page.$$eval('.danmaku-item', (nodes) => nodes.map((node) => {
        const style = getComputedStyle(node);
        return {
          weight: style.fontWeight,
          family: style.fontFamily,
          shadow: style.textShadow,
          stroke: `${style.webkitTextStrokeWidth} ${style.webkitTextStrokeColor}`,
          color: style.color,
          opacity: style.opacity,
          top: node.getBoundingClientRect().top,
        };
      }));

    it('is by default exactly what it was before the look settings', async () => {
      await send('a');
      const [item] = await look();
      assert.deepEqual([item.weight, item.family, item.shadow, item.stroke], ['800', DEFAULT_STACK, SOFT_SHADOWS, '0px rgb(255, 255, 255)']);
      assert.equal(await page.$eval('#danmaku-stage', (node) => node.getBoundingClientRect().top), 0);
      // The root carries the five properties it always did, and nothing more.
      const root = () => page.evaluate(() => [[...document.documentElement.style], document.documentElement.dataset.outline ?? null]);
      const before = ['--danmaku-font-size', '--danmaku-lanes', '--danmaku-color', '--danmaku-opacity', '--danmaku-area-height'];
      assert.deepEqual(await root(), [before, null]);
      // And comes back to them from a look that is not the default.
      await shell.emit('danmaku-settings', { textOutline: 'thin', fontWeight: 400, fontFamily: 'x', areaAnchor: 'bottom' });
      assert.equal((await root())[0].length, 8);
      await shell.emit('danmaku-settings', {});
      assert.deepEqual(await root(), [before, null]);
    });

    it('draws an outline that lines in flight follow, over the text colour and opacity', async () => {
      await shell.emit('danmaku-settings', { color: '#ffeeaa', opacity: 80 });
      await send('a');
      const outlines = {};
      for (const textOutline of ['thin', 'thick', 'none', 'glow']) {
        await shell.emit('danmaku-settings', { color: '#ffeeaa', opacity: 80, textOutline });
        const [item] = await look();
        assert.deepEqual([item.color, item.opacity], ['rgb(255, 238, 170)', '0.8'], textOutline);
        outlines[textOutline] = `${item.shadow} / ${item.stroke}`;
      }
      assert.equal(outlines.none, `${SOFT_SHADOWS} / 0px rgb(255, 238, 170)`);
      assert.equal(outlines.glow, outlines.none);
      assert.notEqual(outlines.thin, outlines.none);
      assert.notEqual(outlines.thick, outlines.thin);
    });

    it('takes a weight and a family first in the stack, for lines in flight too', async () => {
      await send('a');
      await shell.emit('danmaku-settings', { fontWeight: 400, fontFamily: 'Noto Serif CJK SC' });
      await send('b');
      for (const item of await look()) {
        assert.deepEqual([item.weight, item.family], ['400', `"Noto Serif CJK SC", ${DEFAULT_STACK}`]);
      }
      await shell.emit('danmaku-settings', { fontWeight: 700, fontFamily: '  ' });
      const [item] = await look();
      assert.deepEqual([item.weight, item.family], ['800', DEFAULT_STACK]);
    });

    it('keeps a hostile family name one name, never style', async () => {
      await send('a');
      for (const fontFamily of ['x"; color: red; --danmaku-font-size: 90px; a: "', "x'; } * { color: red", 'x), url(https://example.com/f.woff']) {
        await shell.emit('danmaku-settings', { fontFamily });
        const [item] = await look();
        assert.equal(item.color, 'rgb(255, 255, 255)', fontFamily);
        assert.ok(item.family.endsWith(DEFAULT_STACK), item.family);
        const fontSize = await page.$eval('.danmaku-item', (node) => getComputedStyle(node).fontSize);
        assert.equal(fontSize, '32px');
      }
    });

    it('counts the lanes from the bottom band\'s top with the bottom anchor', async () => {
      const cases = [
        // [area, stage top, tops of three lines in 8 lanes] (the rotation goes on from case to case)
        ['half', 540, [548, 615.5, 683]], // lanes 0 to 2 of 67.5px
        ['quarter', 810, [919.25, 953, 986.75]], // lanes 3 to 5 of 33.75px
        ['full', 0, [818, 953, 8]], // lanes 6, 7, 0: the same lanes as from the top
      ];
      for (const [displayArea, stageTop, laneTops] of cases) {
        await shell.emit('danmaku-clear');
        await shell.emit('danmaku-settings', { displayArea, areaAnchor: 'bottom' });
        await send('a', 'b', 'c');
        const stage = await page.$eval('#danmaku-stage', (node) => node.getBoundingClientRect());
        assert.deepEqual([stage.top, stage.bottom], [stageTop, 1080], displayArea);
        assert.deepEqual((await look()).map((item) => Math.round(item.top * 100) / 100), laneTops, displayArea);
      }
    });
  });

  it('gives no lane to a message from a blocked sender', async () => {
    await shell.emit('danmaku-settings', { blockedAuthors: 'SpamBot, 广告机' });
    await send('first', { content: 'buy', authorName: ' spambot ' }, { content: '买', authorName: '广告机' }, { content: 'second', authorName: 'Alice' });
    assert.deepEqual((await items()).map((item) => item.text), ['first', 'Alice: second']);
    assert.deepEqual(await tops(), [8, 143]);
  });

  it('starts from the stored settings', async () => {
    await context.close();
    await openOverlay({ fontSize: 50, lanes: 4, displayArea: 'half', opacity: 55, color: '#123456', userToken: 't' });
    const style = await page.evaluate(() => {
      const root = document.documentElement.style;
      return ['--danmaku-font-size', '--danmaku-lanes', '--danmaku-color', '--danmaku-opacity', '--danmaku-area-height']
        .map((name) => root.getPropertyValue(name));
    });
    assert.deepEqual(style, ['50px', '4', '#123456', '0.55', '50vh']);
  });
});
