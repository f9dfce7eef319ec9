// What an outline around the overlay's lines costs, candidate by candidate,
// in the real program on a virtual desktop (Xvfb, openbox, picom), in one
// run: each candidate's rule is put into the overlay page as a style sheet
// of its own, after the page's, and the stage is measured as compare.js
// measures it. Beside the figures, each candidate leaves two pictures of
// still lines, over white and over a busy picture, to judge how it reads:
// build/bench/outline-<name>-white.png and -dark.png.
//
//   node bench/outline.js [--quick] [--only name,name] [--reverse]
//   node bench/outline.js --only none,thin,thick      the program's own outlines
//
// --quick takes the pictures and measures only CPU and frames with ~20
// lines in flight, CPU over 5 s;
// --only picks candidates; --reverse measures them in the opposite order,
// to tell what a candidate costs from what its place in the run does.

import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { pssMB } from '../tests/desktop/lib/memory.js';
import { savePicture, steadyPicture } from '../tests/desktop/lib/pictures.js';
import { run, stopAll, waitFor } from '../tests/desktop/lib/processes.js';
import { findWindows, showAsDesktop, waitForViewable, waitForWindow, windowInfo } from '../tests/desktop/lib/x11.js';
import { cpuShare } from './lib/cpu.js';
import { CHANNEL } from './lib/pipeline.js';
import { FRAME_RATE, IN_FLIGHT, SPEED, feed, round } from './lib/stage.js';
import { desktopProcessGroups, sleep, startBuildBenchService, startTheProgram } from './lib/subject.js';

const { values: options } = parseArgs({
  options: {
    quick: { type: 'boolean', default: false },
    only: { type: 'string' },
    reverse: { type: 'boolean', default: false },
  },
});
const CPU_SECONDS = options.quick ? 5 : 10;
// Long enough for the overlay's three tile-pool nudges after the stage
// empties and the allocator's give-back after them: a figure of memory
// taken sooner still holds the lines before. What stays even so (a clear
// keeps a handle on each line's animation) raises each candidate's empty
// figure a little over the last one's, so the table prints both ends.
const SETTLE_MS = 15000;
const WIDTH = 1280;
const HEIGHT = 800;
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'build', 'bench');

const SOFT = '0 2px 2px rgba(0, 0, 0, 0.9), 0 0 8px rgba(0, 0, 0, 0.75)';
const INK = 'rgba(0, 0, 0, 0.9)';
const shadows = (offsets, blur = 0) => offsets.map(([x, y]) => `${x}px ${y}px ${blur}px ${INK}`).join(', ');
const DIAGONALS = [[1, 1], [-1, 1], [1, -1], [-1, -1]];
const around = (d) => [[d, 0], [-d, 0], [0, d], [0, -d], [d, d], [-d, d], [d, -d], [-d, -d]];
// Painted under the fill, only the outer half of the stroke shows.
const stroke = (width) => `-webkit-text-stroke: ${width}px ${INK}; paint-order: stroke fill;`;
const dropShadows = (d) => around(d).slice(0, 4).map(([x, y]) => `drop-shadow(${x}px ${y}px 0 ${INK})`).join(' ');

/**
 * The candidates: a name and what is added to `.danmaku-item` (none: the
 * page's own rule). "thin" and "thick" are the program's own outlines, as
 * the setting gives them.
 */
const CANDIDATES = [
  ['none', ''],
  ['thin', '', 'thin'],
  ['thick', '', 'thick'],
  ['stroke-3', `text-shadow: none; ${stroke(3)}`],
  ['stroke-3-soft', stroke(3)],
  ['stroke-4', `text-shadow: none; ${stroke(4)}`],
  ['stroke-5', `text-shadow: none; ${stroke(5)}`],
  ['stroke-5-soft', stroke(5)],
  ['diag-1', `text-shadow: ${shadows(DIAGONALS)};`],
  ['diag-1-soft', `text-shadow: ${shadows(DIAGONALS)}, ${SOFT};`],
  ['ring-1', `text-shadow: ${shadows(around(1))};`],
  ['ring-1-soft', `text-shadow: ${shadows(around(1))}, ${SOFT};`],
  ['ring-2', `text-shadow: ${shadows(around(2))};`],
  ['ring-2-soft', `text-shadow: ${shadows(around(2))}, ${SOFT};`],
  ['ring-1-blur', `text-shadow: ${shadows(around(1), 1)};`],
  ['ring-2-blur', `text-shadow: ${shadows(around(2), 1)};`],
  // Blurred copies at no offset, stacked until the edge is dark enough.
  ['halo-2', `text-shadow: ${Array(4).fill(`0 0 2px ${INK}`).join(', ')};`],
  ['drop-1', `text-shadow: none; filter: ${dropShadows(1)};`],
  ['drop-1-soft', `filter: ${dropShadows(1)};`],
].map(([name, css, outline = 'none']) => ({ name, outline, css: css && `.danmaku-item { ${css} }` }));

// The outline setting, as the control page broadcasts it.
const outlineSetting = (outline) =>
  `import('/assets/bridge.js').then((bridge) => bridge.emit('danmaku-settings', { textOutline: ${JSON.stringify(outline)} })).then(() => true)`;

// The still lines of the pictures: the same three over each half of the
// background, one at a small font size, where an outline matters most.
const STILL_LINES = [
  { authorName: '小樱', content: '雪地里看不见白字 white on white 😀' },
  { authorName: 'Kai', content: 'GG 666 好耶 snow & sky 0123 🎉' },
  { authorName: '小樱', content: '雪地里看不见白字 white on white 😀', fontSize: 20 },
];
const HALF = HEIGHT / 2;
const PLACES = [0, HALF].flatMap((offset) => [60, 160, 260].map((top, i) => ({ ...STILL_LINES[i], top: offset + top, left: 60 })));

/** A picture beneath everything, white above (snow, sky) and busy below (a game). */
async function background(desktop) {
  const file = join(desktop.folder, 'background.png');
  await run('convert', [
    '-size', `${WIDTH}x${HALF}`, 'xc:white',
    '(', '-size', `${WIDTH}x${HALF}`, '-seed', '11', 'plasma:fractal', '-blur', '0x1', ')',
    '-append', file,
  ]);
  // Without a frame, the picture's halves are the screen's.
  await showAsDesktop(desktop, file, 'bench-background');
}

// Puts the candidate's sheet in place of the last one; resolves with what a
// line's style then is, so that a rule the engine drops shows in the record.
const styleSheet = (css) => `(() => {
  document.getElementById('bench-outline')?.remove();
  const css = ${JSON.stringify(css)};
  if (css) {
    const sheet = document.createElement('style');
    sheet.id = 'bench-outline';
    sheet.textContent = css;
    document.head.append(sheet);
  }
  const probe = document.createElement('div');
  probe.className = 'danmaku-item';
  document.body.append(probe);
  const style = getComputedStyle(probe);
  const used = {
    textShadow: style.textShadow,
    stroke: style.webkitTextStrokeWidth,
    paintOrder: style.paintOrder,
    filter: style.filter,
  };
  probe.remove();
  return used;
})()`;

// Holds the stage's lines still where PLACES puts them: paused at the time
// their left edge is there, as the keyframes move a line from 100vw to
// -(its width + 80 px).
const HOLD_STILL = `(() => {
  const items = [...document.querySelectorAll('.danmaku-item')];
  const places = ${JSON.stringify(PLACES)};
  if (items.length < places.length) return false;
  items.forEach((item, i) => {
    const place = places[i];
    if (place.fontSize) item.style.fontSize = place.fontSize + 'px';
    item.style.top = place.top + 'px';
    const [flight] = item.getAnimations();
    const { duration } = flight.effect.getComputedTiming();
    const travel = innerWidth + item.getBoundingClientRect().width + 80;
    flight.pause();
    flight.currentTime = (duration * (innerWidth - place.left)) / travel;
  });
  return true;
})()`;

/** Empties the stage the way the control window's clear does, so the page frees what it would. */
async function clearStage(subject) {
  await subject.control(`import('/assets/bridge.js').then((b) => b.emit('danmaku-clear')).then(() => true)`);
  await waitFor(async () => (await subject.overlay(IN_FLIGHT)) === 0, { what: 'the stage to empty', timeout: 20000 });
}

async function pictures(desktop, subject, community, candidate, empty) {
  for (const { authorName, content } of PLACES) community.broadcast(CHANNEL, { authorName, content });
  await waitFor(() => subject.overlay(HOLD_STILL), { what: 'the still lines', timeout: 20000 });
  const screen = { x: 0, y: 0, width: WIDTH, height: HEIGHT };
  await steadyPicture(desktop, screen, { unlike: empty, timeout: 30000 });
  const files = {};
  for (const [half, y] of [['white', 0], ['dark', HALF]]) {
    files[half] = join(out, `outline-${candidate.name}-${half}.png`);
    await savePicture(desktop, files[half], { x: 0, y, width: WIDTH, height: HALF });
    // A cut keeps its place on the screen in the file, which some viewers honour.
    await run('mogrify', ['+repage', files[half]]);
  }
  await clearStage(subject);
  return files;
}

async function measure(desktop, subject, community, candidate, empty) {
  const step = (what) => console.error(`  ${candidate.name}: ${what}`);
  const groups = { tree: subject.pids, ...desktopProcessGroups() };
  const whole = (shares) => Object.values(shares).reduce((a, b) => a + b, 0);
  await subject.control(outlineSetting(candidate.outline));
  await waitFor(() => subject.overlay(`(document.documentElement.dataset.outline ?? 'none') === ${JSON.stringify(candidate.outline)}`), {
    what: `the ${candidate.outline} outline`,
  });
  const figures = { name: candidate.name, style: await subject.overlay(styleSheet(candidate.css)) };
  step('pictures');
  figures.pictures = await pictures(desktop, subject, community, candidate, empty);

  step('20 lines in flight');
  let stop = feed(community, 20);
  await sleep(SPEED * 1000 + 2000); // until lines leave as fast as they come
  const shares = await cpuShare(groups, CPU_SECONDS);
  figures.cpu20 = { tree: shares.tree, machine: whole(shares), inFlight: await subject.overlay(IN_FLIGHT) };
  // A rule that slows the frames down can show as less CPU, not more.
  figures.cpu20.fps = await subject.overlay(FRAME_RATE);
  stop();
  await clearStage(subject);
  if (options.quick) return figures;

  step('frames with 300 lines in flight');
  stop = feed(community, 300);
  await sleep(SPEED * 1000 + 2000);
  figures.fps300 = { fps: await subject.overlay(FRAME_RATE), inFlight: await subject.overlay(IN_FLIGHT) };
  stop();
  await clearStage(subject);

  // What one more line in flight costs, from an empty stage to a full one.
  await sleep(SETTLE_MS);
  const emptyMB = await pssMB(await subject.pids());
  step('1,000 lines in flight');
  stop = feed(community, 1000);
  await sleep(SPEED * 1000 + 2000);
  const inFlight = await subject.overlay(IN_FLIGHT);
  const fullMB = await pssMB(await subject.pids());
  stop();
  await clearStage(subject);
  figures.perLine = { inFlight, emptyMB, fullMB, kB: ((fullMB - emptyMB) * 1024) / Math.max(inFlight, 1) };
  await sleep(SETTLE_MS);
  return figures;
}

// The first lines of a run pay for shaders, glyphs and the allocator's first
// growth: a flood of the page's own look pays it before any figure is taken.
async function warmUp(subject, community) {
  console.error('  warming up');
  const stop = feed(community, 1000);
  await sleep(SPEED * 1000);
  stop();
  await clearStage(subject);
  await sleep(SETTLE_MS);
}

const only = options.only?.split(',');
const unknown = only?.filter((name) => !CANDIDATES.some((c) => c.name === name)) ?? [];
if (unknown.length > 0) throw new Error(`no such candidate: ${unknown.join(', ')}`);
const chosen = CANDIDATES.filter((c) => !only || only.includes(c.name));
if (options.reverse) chosen.reverse();

await mkdir(out, { recursive: true });
const service = await startBuildBenchService();
const desktop = await startDesktop({ width: WIDTH, height: HEIGHT });
const results = [];
try {
  await background(desktop);
  const screen = { x: 0, y: 0, width: WIDTH, height: HEIGHT };
  await steadyPicture(desktop, screen);
  const subject = await startTheProgram(desktop);
  try {
    await subject.openOverlay();
    await waitFor(() => service.community.streamCount(CHANNEL) === 1, { what: 'the stream', timeout: 20000 });
    const overlayId = await waitForWindow(desktop, '^MURRA 弹幕层$', 'the overlay');
    await waitForViewable(desktop, overlayId);
    const place = await windowInfo(desktop, overlayId);
    if (place.x !== 0 || place.y !== 0) console.error(`  the overlay is at ${place.x},${place.y}, not at the corner: the pictures' halves are off by that`);
    // The control window is in front of the stage's first lines: away with it.
    const [controlId] = await findWindows(desktop, '^MURRA Danmaku$');
    if (controlId) await run('xdotool', ['windowminimize', '--sync', controlId], { env: desktop.env }).catch(() => {});
    if (!options.quick) await warmUp(subject, service.community);
    const empty = await steadyPicture(desktop, screen);
    for (const candidate of chosen) {
      console.log(`measuring ${candidate.name}…`);
      const figures = await measure(desktop, subject, service.community, candidate, empty).catch((error) => {
        console.error(`${candidate.name} failed; the program's last output:\n${subject.output().join('\n')}`);
        throw error;
      });
      console.log(JSON.stringify(figures));
      results.push(figures);
    }
  } finally {
    await subject.stop();
  }
} finally {
  service.stop();
  await stopAll();
  await desktop.stop();
}

const pct = (share) => `${round(share * 100)} %`;
const base = results.find((r) => r.name === 'none');
const versus = (value, baseValue) => (base && baseValue > 0 ? ` (${round(value / baseValue, 2)}×)` : '');
console.log(`\n| candidate (${WIDTH}×${HEIGHT}, Xvfb + openbox + picom) | CPU, ~20 lines, ${CPU_SECONDS} s: whole machine (tree) | frames/s, ~20 / ~300 lines | PSS per line in flight, 0 → ~1,000 lines |`);
console.log('|---|---|---|---|');
for (const r of results) {
  const cpu = `${pct(r.cpu20.machine)}${versus(r.cpu20.machine, base?.cpu20.machine)} (${pct(r.cpu20.tree)}), ${r.cpu20.inFlight} lines`;
  const fps = `${round(r.cpu20.fps)} / ${r.fps300 ? `${round(r.fps300.fps)} (${r.fps300.inFlight} lines)` : '–'}`;
  const perLine = r.perLine
    ? `${round(r.perLine.kB, 0)} kB${versus(r.perLine.kB, base?.perLine?.kB)} (${r.perLine.inFlight} lines, ${round(r.perLine.emptyMB, 0)} → ${round(r.perLine.fullMB, 0)} MB)`
    : '–';
  console.log(`| ${r.name} | ${cpu} | ${fps} | ${perLine} |`);
}
console.log('\nwhat each candidate adds to `.danmaku-item`:\n');
for (const c of chosen) {
  const own = c.outline === 'none' ? "(nothing: the page's own rule)" : `(nothing: the setting textOutline "${c.outline}")`;
  console.log(`- ${c.name}: ${c.css ? `\`${c.css}\`` : own}`);
}
