// The program side by side with Debian's Chromium showing the same two pages
// on the same virtual desktop (Xvfb, openbox, picom), in one run, and a
// table of ratios. Chromium gets the pages from a small server that answers
// through the build's own lookup, with the bridge shimmed as in the browser
// tests; both talk to the same local service, where the build looks for it.
//
//   node bench/compare.js [--quick] [--only program|chromium]
//
// --quick shortens the idle figure and the soak, for a look while working;
// --only measures one side (no table then), to try a change quickly.

import { parseArgs } from 'node:util';

import { chromium } from 'playwright-core';

import { CHROMIUM_ARGS } from '../tests/browser/lib/browser.js';
import { startPagesServer } from '../tests/browser/lib/pages_server.js';
import { ShellShim } from '../tests/browser/lib/shell_shim.js';
import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { stopAll, waitFor } from '../tests/desktop/lib/processes.js';
import { cpuShare, tree } from './lib/cpu.js';
import { pssMB } from '../tests/desktop/lib/memory.js';
import { CHANNEL, CLEAR_LINES, RECORD_INSERTIONS, TRACK_MEMBER, measureLatency } from './lib/pipeline.js';
import { FRAME_RATE, IN_FLIGHT, SPEED, feed as feedStage, round } from './lib/stage.js';
import { desktopProcesses, desktopProcessGroups, sleep, startBuildBenchService, startTheProgram } from './lib/subject.js';

const { values: options } = parseArgs({
  options: { quick: { type: 'boolean', default: false }, only: { type: 'string' } },
});
const IDLE_SECONDS = options.quick ? 10 : 60;
const SOAK_MESSAGES = options.quick ? 10_000 : 100_000;
const SOAK_RATE = 500;
const SETTLE_SECONDS = options.quick ? 10 : 60;
const WIDTH = 1280;
const HEIGHT = 800;

const service = await startBuildBenchService();
const community = service.community;
const now = () => performance.timeOrigin + performance.now();

/** Debian's Chromium, headed on the same desktop, with the bridge shimmed. */
async function startChromium(desktop) {
  const server = await startPagesServer({ apiBase: service.apiBase });
  const started = now();
  // A switch Chromium ignores, to find its browser process among ours.
  const marker = `--murra-bench=${process.pid}-${Date.now()}`;
  const browser = await chromium.launch({
    executablePath: process.env.MURRA_CHROMIUM ?? '/usr/bin/chromium',
    headless: false,
    args: [...CHROMIUM_ARGS, marker],
    env: { ...process.env, ...desktop.env },
  });
  const context = await browser.newContext({ viewport: { width: 660, height: 600 } });
  const shell = new ShellShim();
  await shell.attach(context);
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  const startupMs = (await page.evaluate(
    () => performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd,
  )) - started;
  const [browserPid] = await desktopProcesses(marker);
  let overlay = null;
  return {
    name: 'chromium',
    startupMs,
    pids: () => tree(browserPid),
    control: (expression) => page.evaluate(expression),
    async openOverlay() {
      overlay = await context.newPage();
      await overlay.setViewportSize({ width: WIDTH, height: HEIGHT });
      await overlay.goto(`${server.origin}/danmaku.html`);
      await shell.until(() => shell.listens('danmaku', 'danmaku-message'));
      await page.evaluate(TRACK_MEMBER);
    },
    overlay: (expression) => overlay.evaluate(expression),
    // Playwright's connection is the browser's own pipe; it stays.
    unobserved: (work) => work(),
    async stop() {
      await browser.close();
      await server.stop();
    },
  };
}

const feed = (lines) => feedStage(community, lines);

async function clearStage(subject) {
  await subject.overlay(`(() => { ${CLEAR_LINES}; return true; })()`);
}

async function measure(subject, desktopGroups) {
  const figures = { startupMs: subject.startupMs };
  // Each step on standard error: a run that stalls shows where.
  const step = (what) => console.error(`  ${subject.name}: ${what}`);
  const groups = { tree: subject.pids, ...desktopGroups };
  const whole = (shares) => Object.values(shares).reduce((a, b) => a + b, 0);

  await sleep(3000);
  figures.pssControlMB = await pssMB(await subject.pids());

  await subject.openOverlay();
  await subject.overlay(RECORD_INSERTIONS);
  await waitFor(() => community.streamCount(CHANNEL) === 1, { what: 'the stream', timeout: 20000 });
  await sleep(3000);
  step('idle');
  const idle = await subject.unobserved(() => cpuShare(groups, IDLE_SECONDS));
  figures.idle = { tree: idle.tree, machine: whole(idle) };

  for (const lines of [1, 20, 100]) {
    step(`${lines} lines in flight`);
    const stop = feed(lines);
    await sleep(SPEED * 1000 + 2000); // until lines leave as fast as they come
    const shares = await cpuShare(groups, 10);
    figures[`cpu${lines}`] = { tree: shares.tree, machine: whole(shares), inFlight: await subject.overlay(IN_FLIGHT) };
    if (lines === 100) figures.pss100MB = await pssMB(await subject.pids());
    stop();
    await clearStage(subject);
  }

  step('frames with 300 lines in flight');
  const stop = feed(300);
  await sleep(SPEED * 1000 + 2000);
  figures.fps300 = await subject.overlay(FRAME_RATE);
  stop();
  await clearStage(subject);
  await sleep(2000);

  // What one more line in flight costs, from an empty stage to a full one.
  await sleep(3000);
  const emptyMB = await pssMB(await subject.pids());
  step('1,000 lines in flight');
  const stopMany = feed(1000);
  await sleep(SPEED * 1000 + 2000);
  const inFlight = await subject.overlay(IN_FLIGHT);
  const fullMB = await pssMB(await subject.pids());
  stopMany();
  await clearStage(subject);
  figures.perLine = { inFlight, emptyMB, fullMB, kB: ((fullMB - emptyMB) * 1024) / Math.max(inFlight, 1) };
  await sleep(SPEED * 1000);

  step('latency');
  figures.latency = [];
  for (const [rate, seconds] of [[5, 10], [50, 10], [500, 4]]) {
    figures.latency.push(await measureLatency(community, subject.overlay, rate, seconds, { timeout: 60000 }));
  }

  // Soak: many messages, then the stage must empty and memory come back.
  await subject.overlay('(window.inserted.clear(), true)');
  await sleep(SPEED * 1000);
  const soakStartMB = await pssMB(await subject.pids());
  step(`soak of ${SOAK_MESSAGES} messages`);
  let peakMB = soakStartMB;
  const sampler = setInterval(async () => {
    peakMB = Math.max(peakMB, await pssMB(await subject.pids()));
  }, 1000);
  for (let sent = 0; sent < SOAK_MESSAGES;) {
    const batch = Math.min(SOAK_RATE / 10, SOAK_MESSAGES - sent);
    for (let i = 0; i < batch; i++) community.broadcast(CHANNEL, { content: `soak line #S${sent + i}`, authorName: 'Bench' });
    sent += batch;
    await sleep(100);
  }
  const soakArrived = await waitFor(async () => {
    const count = await subject.overlay('window.inserted.size');
    return count >= SOAK_MESSAGES && count;
  }, { timeout: 300000, interval: 1000, what: 'the soak to arrive' }).catch(() => subject.overlay('window.inserted.size'));
  const emptied = await waitFor(() => subject.overlay(`document.querySelectorAll('.danmaku-item').length === 0`), {
    timeout: 300000, interval: 1000, what: 'the stage to empty',
  }).then(() => true, () => false);
  clearInterval(sampler);
  await subject.overlay('(window.inserted.clear(), true)');
  await sleep(5000);
  const endMB = await pssMB(await subject.pids());
  // Engines give memory back on their own schedule (WebKit looks every 30 s).
  await sleep(SETTLE_SECONDS * 1000);
  figures.soak = { arrived: soakArrived, emptied, startMB: soakStartMB, peakMB, endMB, settledMB: await pssMB(await subject.pids()) };
  return figures;
}

const desktop = await startDesktop({ width: WIDTH, height: HEIGHT });
const results = {};
try {
  const desktopGroups = desktopProcessGroups();
  const sides = { program: startTheProgram, chromium: startChromium };
  for (const [name, start] of Object.entries(sides)) {
    if (options.only && options.only !== name) continue;
    const subject = await start(desktop);
    try {
      console.log(`measuring ${subject.name}…`);
      results[subject.name] = await measure(subject, desktopGroups).catch((error) => {
        console.error(`${subject.name} failed; its last output:\n${subject.output?.().join('\n') ?? '(none)'}`);
        throw error;
      });
      console.log(JSON.stringify(results[subject.name]));
    } finally {
      await subject.stop();
    }
    await sleep(2000);
  }
} finally {
  service.stop();
  await stopAll();
  await desktop.stop();
}

if (options.only) process.exit(0);

// The table: each figure for both, and the program's share of Chromium's.
const p = results.program;
const c = results.chromium;
const ratio = (a, b) => (b > 0 ? `${round(a / b, 2)}×` : '–');
const pct = (share) => `${round(share * 100)} %`;
const soakCell = (soak) =>
  `${soak.arrived}, ${soak.emptied ? 'empty' : 'NOT empty'}, ${round(soak.startMB, 0)} → ${round(soak.endMB, 0)} → ${round(soak.settledMB, 0)} MB`;
const rows = [
  ['start → control page loaded', `${round(p.startupMs, 0)} ms`, `${round(c.startupMs, 0)} ms`, ratio(p.startupMs, c.startupMs)],
  ['PSS, control window only', `${round(p.pssControlMB, 0)} MB`, `${round(c.pssControlMB, 0)} MB`, ratio(p.pssControlMB, c.pssControlMB)],
  ['PSS, both windows, 100 lines', `${round(p.pss100MB, 0)} MB`, `${round(c.pss100MB, 0)} MB`, ratio(p.pss100MB, c.pss100MB)],
  [`CPU idle, overlay shown (${IDLE_SECONDS} s), whole machine`, pct(p.idle.machine), pct(c.idle.machine), ratio(p.idle.machine, c.idle.machine)],
  [`CPU idle, overlay shown (${IDLE_SECONDS} s), tree`, pct(p.idle.tree), pct(c.idle.tree), ratio(p.idle.tree, c.idle.tree)],
  ['PSS growth per line in flight, 0 → ~1,000 lines',
    `${round(p.perLine.kB, 0)} kB (${p.perLine.inFlight} lines)`, `${round(c.perLine.kB, 0)} kB (${c.perLine.inFlight} lines)`,
    ratio(p.perLine.kB, c.perLine.kB)],
  ...[1, 20, 100].map((lines) => [
    `CPU, ${lines} line${lines > 1 ? 's' : ''} in flight, whole machine (tree)`,
    `${pct(p[`cpu${lines}`].machine)} (${pct(p[`cpu${lines}`].tree)})`,
    `${pct(c[`cpu${lines}`].machine)} (${pct(c[`cpu${lines}`].tree)})`,
    ratio(p[`cpu${lines}`].machine, c[`cpu${lines}`].machine),
  ]),
  ['frames/s, 300 lines in flight', `${round(p.fps300)}`, `${round(c.fps300)}`, ratio(p.fps300, c.fps300)],
  ...p.latency.map((l, i) => [
    `latency p50 / p99 at ${l.rate} msg/s`,
    `${round(l.p50)} / ${round(l.p99)} ms (${l.arrived}/${l.sent})`,
    `${round(c.latency[i].p50)} / ${round(c.latency[i].p99)} ms (${c.latency[i].arrived}/${c.latency[i].sent})`,
    `${ratio(l.p50, c.latency[i].p50)} / ${ratio(l.p99, c.latency[i].p99)}`,
  ]),
  [`soak ${SOAK_MESSAGES} msgs at ${SOAK_RATE}/s: arrived, stage empty, PSS before → 5 s after → ${SETTLE_SECONDS} s later`,
    soakCell(p.soak), soakCell(c.soak),
    `${ratio(p.soak.settledMB, p.soak.startMB)} / ${ratio(c.soak.settledMB, c.soak.startMB)} of before`],
  ['soak: peak PSS', `${round(p.soak.peakMB, 0)} MB`, `${round(c.soak.peakMB, 0)} MB`, ratio(p.soak.peakMB, c.soak.peakMB)],
];
console.log(`\n| figure (${WIDTH}×${HEIGHT}, Xvfb + openbox + picom) | program | Chromium | program / Chromium |`);
console.log('|---|---|---|---|');
for (const row of rows) console.log(`| ${row.join(' | ')} |`);
