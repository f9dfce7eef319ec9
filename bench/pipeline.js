// Latency of the whole page pipeline, in Chromium: from the local service
// writing an event to the overlay inserting its line. The control page
// tracks a member and reads the stream; the shell's event relay between the
// two pages is the test shim's (over the DevTools protocol).
//
//   node bench/pipeline.js

import { once } from 'node:events';
import { createServer } from 'node:http';

import { Community } from '../service/community.js';
import { createHandler } from '../service/server.js';
import { launchBrowser } from '../tests/browser/lib/browser.js';
import { startPagesServer } from '../tests/browser/lib/pages_server.js';
import { ShellShim } from '../tests/browser/lib/shell_shim.js';
import { waitFor } from '../tests/desktop/lib/processes.js';

const now = () => performance.timeOrigin + performance.now(); // epoch ms, as the page measures

const community = new Community();
community.setMembers([{ murraUserId: 'bench', displayName: 'Bench' }]);
community.setPresence('bench', 'c-bench', 'Bench');
const service = createServer(createHandler(community));
service.listen(0, '127.0.0.1');
await once(service, 'listening');
const apiBase = `http://127.0.0.1:${service.address().port}/miniprogram-api`;

const pages = await startPagesServer({ apiBase });
const browser = await launchBrowser();

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

try {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  const shell = new ShellShim();
  await shell.attach(context);
  const overlay = await context.newPage();
  await overlay.goto(`${pages.origin}/danmaku.html`);
  await shell.until(() => shell.listens('danmaku', 'danmaku-message'));
  await overlay.evaluate(() => {
    window.inserted = new Map();
    new MutationObserver((records) => {
      const at = performance.timeOrigin + performance.now();
      for (const record of records) {
        for (const node of record.addedNodes) window.inserted.set(node.textContent.split('#')[1], at);
      }
    }).observe(document.getElementById('danmaku-stage'), { childList: true });
  });
  const control = await context.newPage();
  await control.goto(`${pages.origin}/index.html`);
  await control.evaluate(async () => {
    const [api, tracking] = await Promise.all([import('/assets/api.js'), import('/assets/tracking.js')]);
    tracking.setTrackingView({ status() {}, channel() {} });
    await api.ensureToken();
    tracking.startTracking('bench');
  });
  await waitFor(() => community.streamCount('c-bench') === 1, { what: 'the stream' });

  let sequence = 0;
  // Sends at `rate` messages per second for `seconds`; gives each message's send time.
  async function send(rate, seconds) {
    const sent = new Map();
    const start = now();
    let count = 0;
    while (count < rate * seconds) {
      const due = Math.min(rate * seconds, Math.floor(((now() - start) / 1000) * rate) + 1);
      for (; count < due; count++) {
        const id = String(++sequence);
        sent.set(id, now());
        community.broadcast('c-bench', { content: `弹幕 message #${id}`, authorName: 'Bench' });
      }
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
    return sent;
  }

  async function measure(rate, seconds) {
    const sent = await send(rate, seconds);
    const ids = [...sent.keys()];
    await waitFor(
      async () => overlay.evaluate((last) => window.inserted.has(last), ids.at(-1)),
      { timeout: 30000, what: `the last message at ${rate}/s` },
    ).catch(() => {});
    const inserted = new Map(await overlay.evaluate(() => [...window.inserted]));
    const latencies = ids.filter((id) => inserted.has(id)).map((id) => inserted.get(id) - sent.get(id));
    const sorted = [...latencies].sort((a, b) => a - b);
    const quarter = Math.max(1, Math.floor(latencies.length / 4));
    const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
    await overlay.evaluate(() => {
      window.inserted.clear();
      document.querySelectorAll('.danmaku-item').forEach((node) => node.remove());
    });
    return {
      rate,
      sent: ids.length,
      arrived: latencies.length,
      p50: percentile(sorted, 50),
      p99: percentile(sorted, 99),
      early: median(latencies.slice(0, quarter)),
      late: median(latencies.slice(-quarter)),
    };
  }

  const show = (r) =>
    `${r.rate} msg/s: p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms (${r.arrived}/${r.sent} arrived)`;
  console.log(show(await measure(50, 10)));
  console.log(show(await measure(500, 4)));

  // Sustained: every message arrives, and latency does not climb over the run.
  let sustained = 0;
  for (const rate of [100, 200, 400, 800, 1600, 3200]) {
    const result = await measure(rate, 3);
    const keepsUp = result.arrived === result.sent && result.late <= result.early + 50;
    console.log(`  ${show(result)}; first quarter median ${result.early.toFixed(1)} ms, last ${result.late.toFixed(1)} ms${keepsUp ? '' : ' (falls behind)'}`);
    if (!keepsUp) break;
    sustained = rate;
  }
  console.log(`highest sustained rate tried with nothing falling behind: ${sustained} msg/s`);
  await context.close();
} finally {
  await browser.close();
  await pages.stop();
  community.endStreams();
  service.closeAllConnections();
  service.close();
}
