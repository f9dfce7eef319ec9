// The measurement shared by the pipeline benches: the service writes
// numbered messages at a steady rate; the overlay page records when each
// line is inserted; latency is insertion time minus write time (both on
// this machine's clock, in epoch milliseconds).

import { once } from 'node:events';
import { createServer } from 'node:http';

import { Community } from '../../service/community.js';
import { createHandler } from '../../service/server.js';
import { waitFor } from '../../tests/desktop/lib/processes.js';

const now = () => performance.timeOrigin + performance.now();
export const CHANNEL = 'c-bench';
export const MEMBER = 'bench';

/** An in-process local service with one member in one channel. */
export async function startBenchService(port = 0, host = '127.0.0.1') {
  const community = new Community();
  community.setMembers([{ murraUserId: MEMBER, displayName: 'Bench' }]);
  community.setPresence(MEMBER, CHANNEL, 'Bench');
  const server = createServer(createHandler(community));
  server.listen(port, host);
  await once(server, 'listening');
  return {
    community,
    apiBase: `http://127.0.0.1:${server.address().port}/miniprogram-api`,
    stop() {
      community.endStreams();
      server.closeAllConnections();
      server.close();
    },
  };
}

/** What the overlay page runs to record each inserted line. */
export const RECORD_INSERTIONS = `(() => {
  window.inserted = new Map();
  new MutationObserver((records) => {
    const at = performance.timeOrigin + performance.now();
    for (const record of records) for (const node of record.addedNodes) window.inserted.set(node.textContent.split('#')[1], at);
  }).observe(document.getElementById('danmaku-stage'), { childList: true });
  return true;
})()`;

/**
 * What the overlay page runs to take every line off, as its clear does: the
 * animations first, or the later frames slow down.
 */
export const CLEAR_LINES = `document.querySelectorAll('.danmaku-item').forEach((n) => {
  n.getAnimations().forEach((a) => a.cancel());
  n.remove();
})`;

/** What the control page runs to track the bench member, reporting nowhere. */
export const TRACK_MEMBER = `Promise.all([import('/assets/api.js'), import('/assets/tracking.js')]).then(async ([api, tracking]) => {
  tracking.setTrackingView({ status() {}, channel() {} });
  await api.ensureToken();
  tracking.startTracking('${MEMBER}');
  return true;
})`;

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

let sequence = 0;

/**
 * Sends `rate` messages a second for `seconds` to the bench channel, each
 * numbered, waits up to `timeout` ms for the last to enter the overlay, and
 * clears the stage. Resolves with how many were sent and arrived, the p50
 * and p99 latency, the medians of the first and the last quarter, and how
 * long after its sending the last arrived (null if it never did).
 * `evaluateOverlay(expression)` evaluates in the overlay page (recording
 * with RECORD_INSERTIONS) and resolves with the (JSON) value.
 */
export async function measureLatency(community, evaluateOverlay, rate, seconds, { timeout = 30000 } = {}) {
  // Lines sent before, by other figures, must not pass for these.
  await evaluateOverlay('(window.inserted.clear(), true)');
  const sent = new Map();
  const start = now();
  const total = rate * seconds;
  let count = 0;
  while (count < total) {
    const due = Math.min(total, Math.floor(((now() - start) / 1000) * rate) + 1);
    for (; count < due; count++) {
      const id = String(++sequence);
      sent.set(id, now());
      community.broadcast(CHANNEL, { content: `弹幕 message #${id}`, authorName: 'Bench' });
    }
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  const ids = [...sent.keys()];
  const last = ids.at(-1);
  const lastAfter = await waitFor(() => evaluateOverlay(`window.inserted.has(${JSON.stringify(last)})`), {
    timeout,
    what: `the last message at ${rate}/s`,
  }).then(() => now() - sent.get(last), () => null);
  const inserted = new Map(await evaluateOverlay('[...window.inserted]'));
  await evaluateOverlay(`(() => { window.inserted.clear(); ${CLEAR_LINES}; return true; })()`);
  const latencies = ids.filter((id) => inserted.has(id)).map((id) => inserted.get(id) - sent.get(id));
  const sorted = [...latencies].sort((a, b) => a - b);
  const quarter = Math.max(1, Math.floor(latencies.length / 4));
  return {
    rate,
    sent: ids.length,
    arrived: latencies.length,
    p50: percentile(sorted, 50),
    p99: percentile(sorted, 99),
    early: median(latencies.slice(0, quarter)),
    late: median(latencies.slice(-quarter)),
    lastAfter,
  };
}

/**
 * Runs the measurements. `evaluateOverlay(expression)` evaluates in the
 * overlay page and resolves with the (JSON) value.
 */
export async function runPipelineBench(community, evaluateOverlay) {
  await waitFor(() => community.streamCount(CHANNEL) === 1, { what: 'the stream to open', timeout: 20000 });
  const measure = (rate, seconds) => measureLatency(community, evaluateOverlay, rate, seconds);

  const show = (r) => `${r.rate} msg/s: p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms (${r.arrived}/${r.sent} arrived)`;
  console.log(show(await measure(50, 10)));
  console.log(show(await measure(500, 4)));

  // Sustained: every message arrives, and latency does not climb over the run.
  let sustained = 0;
  for (const rate of [100, 200, 400, 800, 1600, 3200]) {
    const result = await measure(rate, 3);
    const keepsUp = result.arrived === result.sent && result.late <= result.early + 50;
    console.log(`  ${show(result)}; median of the first quarter ${result.early.toFixed(1)} ms, of the last ${result.late.toFixed(1)} ms${keepsUp ? '' : ' (falls behind)'}`);
    if (!keepsUp) break;
    sustained = rate;
  }
  console.log(`highest rate tried at which nothing fell behind: ${sustained} msg/s`);
}
