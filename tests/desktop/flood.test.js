import { strict as assert } from 'node:assert';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { treePssMB } from './lib/memory.js';
import { stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';

// A raid in a busy channel: thousands of lines in flight for a few seconds,
// then nothing. Memory is compared within this run only: what the program
// held before, at the flood's height, and once the stage has been empty a
// while.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-raid';
const PER_SECOND = 400;
const SECONDS = 15;
const TOTAL = PER_SECOND * SECONDS;
// The share of what the flood took that must come back within a minute.
const COMES_BACK = 0.9;

describe('a flood of chat', { skip }, () => {
  let desktop;
  let service;
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  it('gives back the memory its lines took once the stage is empty', async () => {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', CHANNEL, 'Raid');
    const app = await startSession(desktop);
    await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
    await app.click('.member-item');
    await waitFor(async () => (await service.streams())[CHANNEL] === 1, { what: 'the stream' });
    const overlay = await app.watchOverlay();
    const inFlight = () => overlay.evaluate(`document.querySelectorAll('.danmaku-item').length`);
    const pss = () => treePssMB(app.program.pid);
    const emptied = (what) => waitFor(async () => (await inFlight()) === 0, { what, interval: 1000, timeout: 120000 });

    // An ordinary evening first, so that fonts, pools and caches exist before
    // the figure the flood is compared with.
    for (let n = 1; n <= 100; n += 1) await service.push(CHANNEL, { content: `warm-up ${n} 😀` });
    await waitFor(async () => (await app.drawn()).length === 100, { what: 'the warm-up lines' });
    await emptied('the warm-up lines to leave');
    await pause(5000);
    const beforeMB = await pss();

    let peakMB = beforeMB;
    const started = Date.now();
    for (let sent = 0; sent < TOTAL;) {
      const due = Math.min(TOTAL, Math.ceil(((Date.now() - started) * PER_SECOND) / 1000));
      const batch = [];
      for (; sent < due; sent += 1) batch.push({ content: `弹幕 raid line #${sent + 1} 😀`, authorName: 'Raider' });
      if (batch.length > 0) await service.pushMany(CHANNEL, batch);
      peakMB = Math.max(peakMB, await pss());
      await pause(100);
    }
    await waitFor(async () => {
      peakMB = Math.max(peakMB, await pss());
      return (await app.drawn()).length === 100 + TOTAL;
    }, { what: `all ${TOTAL} flood lines drawn`, interval: 1000, timeout: 120000 });
    await waitFor(async () => {
      peakMB = Math.max(peakMB, await pss());
      return (await inFlight()) === 0;
    }, { what: 'the flood to leave the stage', interval: 1000, timeout: 120000 });

    // The engine gives memory back on its own schedule: wait for it, up to
    // a limit, rather than for a fixed time.
    const took = () => peakMB - beforeMB;
    const backBy = (fraction) => beforeMB + took() * (1 - fraction);
    const settled = Date.now();
    let afterMB = await pss();
    while (afterMB > backBy(COMES_BACK) && Date.now() - settled < 60000) {
      await pause(2000);
      afterMB = await pss();
    }
    console.log(`PSS before ${beforeMB.toFixed(0)} MB, peak ${peakMB.toFixed(0)} MB, ` +
      `after ${afterMB.toFixed(0)} MB (${((Date.now() - settled) / 1000).toFixed(0)} s after the stage emptied)`);
    assert.ok(peakMB > beforeMB * 1.3, `the flood took ${took().toFixed(0)} MB: too little to tell anything`);
    // Without the means that return it the program held more once the stage
    // was empty than at the flood's height. With llvmpipe's rasterizer
    // threads about 70 % came back and the rest stayed for good, held by the
    // draw lists of the flood's last frames; with only WebKit's own check to
    // release the engine's memory, 78-89 % in most runs.
    assert.ok(afterMB <= backBy(COMES_BACK),
      `${afterMB.toFixed(0)} MB after the flood, ${beforeMB.toFixed(0)} MB before, peak ${peakMB.toFixed(0)} MB: ` +
      'more than a tenth of what the flood took stayed');
    await app.program.stop();
  });
});
