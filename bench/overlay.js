// The overlay page under load, in Chromium, at 1920 x 1080:
// - the time to draw 1,000 accepted messages (delivery, filter, element,
//   style and the first frame that shows them);
// - the frame rate while 300 lines are in flight;
// - that the stage is empty again once the last animation has ended.
//
//   node bench/overlay.js

import { launchBrowser } from '../tests/browser/lib/browser.js';
import { startPagesServer } from '../tests/browser/lib/pages_server.js';
import { ShellShim } from '../tests/browser/lib/shell_shim.js';

const server = await startPagesServer();
const browser = await launchBrowser();
try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const shell = new ShellShim();
  await shell.attach(context);
  const page = await context.newPage();
  await page.goto(`${server.origin}/danmaku.html`);
  await shell.until(() => shell.listens('danmaku', 'danmaku-message'));

  const message = (i) => ({ content: `第 ${i} 条弹幕 message number ${i} 😀`, authorName: `member${i % 30}` });

  // Messages are handed to the page's own delivery function, as the shell
  // does, so the figure is the page's work and not the test driver's.
  const insertMs = await page.evaluate(async (count) => {
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    await frame();
    const start = performance.now();
    for (let i = 0; i < count; i++) {
      window.__murraDeliver('danmaku-message', { content: `第 ${i} 条弹幕 message ${i} 😀`, authorName: `m${i % 30}` });
    }
    await frame();
    return performance.now() - start;
  }, 1000);
  const afterInsert = await page.$$eval('.danmaku-item', (nodes) => nodes.length);
  await page.evaluate(() => document.querySelectorAll('.danmaku-item').forEach((node) => node.remove()));

  await shell.emit('danmaku-settings', { speed: 6 });
  for (let i = 0; i < 300; i++) await shell.emit('danmaku-message', message(i));
  const fps = await page.evaluate(async () => {
    let frames = 0;
    const start = performance.now();
    await new Promise((resolve) => {
      const tick = () => {
        frames++;
        if (performance.now() - start < 3000) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    return (frames * 1000) / (performance.now() - start);
  });
  const inFlight = await page.$$eval('.danmaku-item', (nodes) => nodes.length);
  await page.waitForFunction(() => document.querySelectorAll('.danmaku-item').length === 0, null, { timeout: 15000 });
  const left = await page.$eval('#danmaku-stage', (stage) => stage.childNodes.length);

  console.log(`insert 1,000 accepted messages (to the frame that shows them): ${insertMs.toFixed(1)} ms (${afterInsert} lines drawn)`);
  console.log(`frame rate with ${inFlight} lines in flight: ${fps.toFixed(1)} frames/s`);
  console.log(`nodes left on the stage after the last animation ended: ${left}`);
  await context.close();
} finally {
  await browser.close();
  await server.stop();
}
