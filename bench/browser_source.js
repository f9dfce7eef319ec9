// The browser source in the real program, under Xvfb with a window manager
// and a compositor, with Debian's Chromium standing in for OBS:
// - latency from the local service writing a message to a line inserted in
//   the browser source's page, beside the overlay window's own and beside
//   its arrival on a bare event stream (the program's share of the source's
//   figure; the rest is the browser's), at 100 msg/s;
// - the program's CPU (its process tree; Chromium is OBS's, not ours) with
//   no source and with two sources connected, at rest and with about 20
//   lines in flight.
// The service listens where the build's pages look for it (the build's
// MURRA_DEFAULT_API_BASE, which must be loopback).
//
//   node bench/browser_source.js [--seconds N]    N: each CPU figure (default 30)

import { launchBrowser } from '../tests/browser/lib/browser.js';
import { invoke } from '../tests/desktop/lib/bridge_calls.js';
import { buildApiBase, buildServiceSkipReason } from '../tests/desktop/lib/build_service.js';
import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { startProgram } from '../tests/desktop/lib/program.js';
import { freePort, stopAll, waitFor } from '../tests/desktop/lib/processes.js';
import { openStream } from '../tests/desktop/lib/source_clients.js';
import { cpuShare, tree } from './lib/cpu.js';
import { CHANNEL, CLEAR_LINES, RECORD_INSERTIONS, TRACK_MEMBER, startBenchService } from './lib/pipeline.js';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 30;
const unusable = await buildServiceSkipReason();
if (unusable) throw new Error(`cannot run against the local service: ${unusable}`);
const base = await buildApiBase();
const service = await startBenchService(Number(base.port || 80), base.hostname.replace(/^\[|\]$/g, ''));
const now = () => performance.timeOrigin + performance.now();
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

let sequence = 0;
const send = () => {
  const id = String(++sequence);
  service.community.broadcast(CHANNEL, { content: `弹幕 message #${id}`, authorName: 'Bench' });
  return id;
};

// Where lines arrive, read alike: a page that records its insertions
// (RECORD_INSERTIONS), or a bare event stream.
const pageArrivals = (page) => ({
  reset: () => page.evaluate('(window.inserted.clear(), true)'),
  has: (id) => page.evaluate(`window.inserted.has(${JSON.stringify(id)})`),
  async take() {
    const arrived = new Map(await page.evaluate('[...window.inserted]'));
    await page.evaluate(`(() => { window.inserted.clear(); ${CLEAR_LINES}; return true; })()`);
    return arrived;
  },
});
const streamArrivals = (stream) => {
  const arrived = () => new Map(stream.events.filter((e) => e.event === 'danmaku-message')
    .map((e) => [e.data.content.split('#')[1], e.at]));
  return {
    reset: () => {
      stream.events.length = 0;
    },
    has: (id) => arrived().has(id),
    take: () => arrived(),
  };
};

/** `rate` messages a second for `duration` s; the latency at each place they arrive. */
async function latency(places, rate, duration) {
  for (const place of Object.values(places)) await place.reset();
  const sent = new Map();
  const start = now();
  while (sent.size < rate * duration) {
    const due = Math.min(rate * duration, Math.floor(((now() - start) / 1000) * rate) + 1);
    while (sent.size < due) {
      const at = now();
      sent.set(send(), at);
    }
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  const last = [...sent.keys()].at(-1);
  const results = {};
  for (const [name, place] of Object.entries(places)) {
    await waitFor(() => place.has(last), { what: `the last line at ${name}`, timeout: 30000 });
    const arrived = await place.take();
    const delays = [...sent].filter(([id]) => arrived.has(id)).map(([id, at]) => arrived.get(id) - at).sort((a, b) => a - b);
    results[name] = { arrived: delays.length, sent: sent.size, p50: percentile(delays, 50), p99: percentile(delays, 99) };
  }
  return results;
}

/** The program's CPU over the figure's time, while `load` (if any) runs over and over. */
async function programCpu(program, load = null) {
  let running = load !== null;
  const loading = (async () => {
    while (running) await load();
  })();
  const shares = await cpuShare({ program: () => tree(program.pid) }, seconds);
  running = false;
  await loading;
  return shares.program * 100;
}

const desktop = await startDesktop();
const browser = await launchBrowser();
try {
  const program = await startProgram(desktop);
  const control = await program.inspect('murra://app/index.html');
  await control.evaluate(TRACK_MEMBER);
  await waitFor(() => service.community.streamCount(CHANNEL) === 1, { what: 'the stream to open', timeout: 20000 });
  const state = await invoke(control, 'set_browser_source', { enabled: true, port: await freePort(), token: null });
  const overlay = await program.inspect('murra://app/danmaku.html');
  await overlay.evaluate(RECORD_INSERTIONS);

  const openSource = async () => {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(state.url);
    await page.waitForFunction(() => document.getElementById('danmaku-stage') !== null);
    return page;
  };
  const sourcesConnected = (count) => waitFor(async () => (await invoke(control, 'get_browser_source')).sources === count,
    { what: `${count} sources connected`, timeout: 20000 });

  const source = await openSource();
  await sourcesConnected(1);
  await source.evaluate(RECORD_INSERTIONS);
  await waitFor(async () => {
    send();
    return (await source.evaluate('window.inserted.size')) > 0;
  }, { what: 'a first line at the source', interval: 250, timeout: 20000 });
  const url = new URL(state.url);
  const bare = openStream(Number(url.port), `${url.pathname}events`);
  const names = { overlay: 'the overlay window', source: 'a browser source (Chromium)', stream: 'a bare event stream' };
  const measured = await latency({
    overlay: pageArrivals(overlay), source: pageArrivals(source), stream: streamArrivals(bare),
  }, 100, 10);
  for (const [name, r] of Object.entries(measured)) {
    console.log(`100 msg/s, ${names[name]}: p50 ${r.p50.toFixed(1)} ms, p99 ${r.p99.toFixed(1)} ms (${r.arrived}/${r.sent} arrived)`);
  }
  bare.close();
  // Users run without an inspector session; it costs a little CPU of its own.
  control.close();
  overlay.close();
  await source.close();

  // About 20 lines in flight: the default flight takes 14 s.
  const twentyLines = async () => {
    send();
    await new Promise((resolve) => setTimeout(resolve, 700));
  };
  // The last lines leave, and the overlay's release after an empty stage is over.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 30000));
  await settle();
  const rows = [];
  rows.push(['no source, at rest', await programCpu(program)]);
  rows.push(['no source, ~20 lines', await programCpu(program, twentyLines)]);
  const sources = [await openSource(), await openSource()];
  await settle();
  rows.push(['2 sources, at rest', await programCpu(program)]);
  rows.push(['2 sources, ~20 lines', await programCpu(program, twentyLines)]);
  for (const page of sources) await page.close();
  console.log(`the program's CPU over ${seconds} s (its process tree, % of one core):`);
  for (const [name, cpu] of rows) console.log(`  ${name}: ${cpu.toFixed(2)} %`);
} finally {
  await browser.close();
  service.stop();
  await stopAll();
  await desktop.stop();
}
