import { strict as assert } from 'node:assert';
import { setTimeout as pause } from 'node:timers/promises';
import { after, before, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';

// A busy channel: every message the service sends reaches the overlay once,
// in order, while the overlay has hundreds of lines in flight.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-a';
const TOTAL = 10000;
const PER_SECOND = 200;
// How often the load is topped up; each push carries the messages due by then.
const TICK_MS = 50;

// Where the sequence `at` (sorted times) stands at time t.
const countBy = (at, t) => {
  let low = 0;
  let high = at.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (at[middle] <= t) low = middle + 1;
    else high = middle;
  }
  return low;
};

describe('delivery under load', { skip }, () => {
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

  it(`draws ${TOTAL} messages pushed at ${PER_SECOND} a second exactly once and in order`, async () => {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', CHANNEL, 'Lobby');
    const app = await startSession(desktop);
    await app.until(`document.querySelectorAll('.member-item').length === 1`, 'the member row');
    await app.click('.member-item');
    await waitFor(async () => (await service.streams())[CHANNEL] === 1, { what: 'the stream' });

    // The shortest flight and the smallest lines the form allows: fewer lines
    // in flight for the software renderer.
    await app.control.evaluate(`(document.getElementById('speed').value = '6',
      document.getElementById('font-size').value = '18', true)`);
    await app.click('#save-settings');
    await app.until(`document.getElementById('settings-status').textContent === '已保存'`, 'the save');
    const overlay = await app.watchOverlay();
    await waitFor(() => overlay.evaluate(`document.documentElement.style.getPropertyValue('--danmaku-font-size') === '18px'`),
      { what: 'the overlay to take the saved settings' });
    await waitFor(async () => {
      await service.push(CHANNEL, { content: 'ready' });
      return (await app.drawn()).includes('ready');
    }, { what: 'a first line', interval: 250 });
    const opened = (await service.log()).filter((r) => r.path.endsWith('/stream')).length;

    const sentAt = [];
    const started = Date.now();
    while (sentAt.length < TOTAL) {
      const due = Math.min(TOTAL, Math.ceil(((Date.now() - started) * PER_SECOND) / 1000));
      if (due > sentAt.length) {
        const batch = [];
        for (let n = sentAt.length + 1; n <= due; n += 1) batch.push({ content: `#${n}` });
        const now = Date.now();
        assert.equal((await service.pushMany(CHANNEL, batch)).streams, 1);
        for (const _ of batch) sentAt.push(now);
      }
      await pause(TICK_MS); // the pace of the load, not a wait for the program
    }
    const pushedIn = Date.now() - started;
    await waitFor(async () => (await overlay.evaluate(`window.drawn.length`)) >= TOTAL + 1, {
      what: `all ${TOTAL} lines`,
      interval: 1000,
      timeout: 180000,
    });

    const [drawn, drawnAt] = await overlay.evaluate('[window.drawn.slice(1), window.drawnAt.slice(1)]');
    const numbers = drawn.map((text) => Number(text.slice(1)));
    const seen = new Set();
    const result = { count: drawn.length, duplicates: 0, missing: 0, outOfOrder: 0, strangers: 0 };
    numbers.forEach((n, i) => {
      if (!Number.isInteger(n) || n < 1 || n > TOTAL) result.strangers += 1;
      else if (seen.has(n)) result.duplicates += 1;
      seen.add(n);
      if (i > 0 && n <= numbers[i - 1]) result.outOfOrder += 1;
    });
    result.missing = TOTAL - [...seen].filter((n) => Number.isInteger(n) && n >= 1 && n <= TOTAL).length;
    assert.deepEqual(result, { count: TOTAL, duplicates: 0, missing: 0, outOfOrder: 0, strangers: 0 });
    assert.equal((await service.log()).filter((r) => r.path.endsWith('/stream')).length, opened, 'the stream was reopened');

    // Measured, never asserted: how long each line took from its push to
    // the stage, and how many pushed lines the overlay was behind at worst.
    const lags = drawnAt.map((at, i) => at - sentAt[i]).sort((a, b) => a - b);
    const behind = Math.max(...drawnAt.map((at) => countBy(sentAt, at) - countBy(drawnAt, at)), 0);
    const seconds = (ms) => (ms / 1000).toFixed(1);
    console.log(`pushed ${TOTAL} in ${seconds(pushedIn)} s; the last was drawn ${seconds(drawnAt.at(-1) - started)} s after the first push`);
    console.log(`push to stage: median ${lags[lags.length >> 1]} ms, 99th percentile ${lags[Math.floor(lags.length * 0.99)]} ms, ` +
      `worst ${lags.at(-1)} ms; at worst ${behind} lines behind; ` +
      `${await overlay.evaluate(`document.querySelectorAll('.danmaku-item').length`)} lines still in flight at the end`);
    await app.program.stop();
  });
});
