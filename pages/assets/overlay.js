// The overlay page: every accepted chat message becomes one line flying
// across its lane. The script runs only when an event arrives or a line's
// animation ends, and a few times after the stage empties (see the tile
// pool below); the web view's animation engine does all the movement.

import { invoke, listen, setWindowTitle } from './bridge.js';
import { chooseLane, lineSpeed } from './lanes.js';
import { areaTop, fontStack, fontWeight, textOutline } from './look.js';
import { DEFAULT_SETTINGS, formatDanmakuText, loadSettings, shouldShowMessage } from './settings.js';

const FALLBACK_LANES = 8;
// At most this many lines fly at once. Each line is a layer with its own
// painted buffers; a raid of hundreds of messages a second put 7,000 lines
// in flight and took gigabytes the engine did not give back. Beyond the
// bound the oldest line leaves early: it has crossed most of the screen and
// sits under thousands of others, where nobody could read it anyway.
const MAX_LINES_IN_FLIGHT = 2000;
// How long a flood is summed up before the count goes to the console.
const CUT_REPORT_MS = 5000;
const AREA_HEIGHTS = { quarter: '25vh', half: '50vh' };
const DEFAULT_LOOK = {
  fontWeight: String(fontWeight(DEFAULT_SETTINGS.fontWeight)),
  fontFamily: fontStack(DEFAULT_SETTINGS.fontFamily),
  areaTop: areaTop(DEFAULT_SETTINGS.areaAnchor),
};

const stage = document.getElementById('danmaku-stage');
let settings = loadSettings();
let laneCounter = 0;
// The line drawn last in each lane, kept in either lane mode so that a switch
// to "avoid-overlap" knows the lines already in flight.
const lastInLane = new Map(); // lane -> { item, seconds }
// WebKit's compositor keeps the tiles of lines that left in a pool, and frees
// those unused for 3 s only in the half second after it hands out a tile.
// After the last line leaves nothing is handed out, so a flood's tiles would
// stay until the next chat line. A dot nobody can see (1 px of text, alpha
// 1/255), drawn once the pool has aged, is such a hand-out; it comes three
// times, because under load the compositor lets go of the last lines' tiles
// a while after they leave the page.
const POOL_AGED_MS = 4000;
const NUDGES = 3;
const NUDGE_SHOWN_MS = 500;
let poolNudge = 0; // the pending nudge's timer; none while lines fly
let cutShort = 0; // lines taken off early since the last report
let cutReport = 0; // the pending report's timer; none while nothing is cut

/**
 * The lane count. Only a damaged record holds anything but a whole number of
 * at least 1, and that must not give a line a NaN or infinite top.
 */
function laneCount(current) {
  return Number.isInteger(current.density) && current.density >= 1 ? current.density : FALLBACK_LANES;
}

function applySettings(current) {
  const style = document.documentElement.style;
  style.setProperty('--danmaku-font-size', `${current.fontSize}px`);
  style.setProperty('--danmaku-lanes', String(laneCount(current)));
  style.setProperty('--danmaku-color', String(current.color));
  style.setProperty('--danmaku-opacity', String(current.opacity / 100));
  style.setProperty('--danmaku-area-height', AREA_HEIGHTS[current.displayArea] ?? '100vh');
  // The look added since: written only where it differs from the
  // stylesheet's default, so that a record without it leaves the root's
  // style as it always was.
  setOrDefault(style, '--danmaku-font-weight', String(fontWeight(current.fontWeight)), DEFAULT_LOOK.fontWeight);
  setOrDefault(style, '--danmaku-font-family', fontStack(current.fontFamily), DEFAULT_LOOK.fontFamily);
  setOrDefault(style, '--danmaku-area-top', areaTop(current.areaAnchor), DEFAULT_LOOK.areaTop);
  // A rule of the stylesheet per outline, which lines in flight follow too.
  const outline = textOutline(current.textOutline);
  if (outline === 'none') delete document.documentElement.dataset.outline;
  else document.documentElement.dataset.outline = outline;
}

function setOrDefault(style, name, value, fallback) {
  if (value === fallback) style.removeProperty(name);
  else style.setProperty(name, value);
}

// Where the last line of each lane is now. Measured, not computed from its
// start: the stage's width changes when the overlay moves to another monitor.
function laneStates(stageWidth) {
  const states = [];
  const left = stage.getBoundingClientRect().left;
  for (const [lane, { item, seconds }] of lastInLane) {
    if (!item.isConnected) {
      lastInLane.delete(lane);
      continue;
    }
    const box = item.getBoundingClientRect();
    states[lane] = { right: box.right - left, speed: lineSpeed(stageWidth, box.width, seconds) };
  }
  return states;
}

function pickLane(item, seconds) {
  const count = laneCount(settings);
  // Rotation reads no layout: a line costs what it always did.
  if (settings.laneMode !== 'avoid-overlap') return laneCounter % count;
  const stageWidth = stage.clientWidth;
  return chooseLane({
    mode: settings.laneMode,
    counter: laneCounter,
    laneCount: count,
    lanes: laneStates(stageWidth),
    // Still at its start, beyond the right edge: only its width counts.
    speed: lineSpeed(stageWidth, item.getBoundingClientRect().width, seconds),
    stageWidth,
  });
}

function reportCuts() {
  console.warn(`${cutShort} danmaku lines left the screen early: more than ${MAX_LINES_IN_FLIGHT} would have been in flight`);
  cutShort = 0;
  cutReport = 0;
}

// A line taken off before its animation ends; its removal ends the animation.
// No script handle on the animation: a cancelled one the page had touched
// stayed alive with its line after the line was gone, about 10 kB each, and
// nothing WebKit does under memory pressure could give that back.
function takeOff(item) {
  item.remove();
}

// Makes room for one more line. Lines are appended, so the first child is
// the one drawn longest ago.
function keepWithinBound() {
  while (stage.childElementCount >= MAX_LINES_IN_FLIGHT) {
    takeOff(stage.firstElementChild);
    cutShort += 1;
  }
  if (cutShort > 0 && cutReport === 0) cutReport = setTimeout(reportCuts, CUT_REPORT_MS);
}

function nudgeTilePool(left = NUDGES) {
  poolNudge = 0;
  const dot = document.createElement('div');
  dot.className = 'tile-pool-nudge';
  // Painted content: a plain coloured box would be drawn without a tile.
  dot.textContent = '.';
  document.body.append(dot);
  setTimeout(() => {
    dot.remove();
    // By now WebKit has let go of the tiles the hand-out aged out; where the
    // shell offers it, the allocator gives their pages back to the system,
    // and after the last dot the engine what the lines left in it.
    globalThis.murraGiveBackMemory?.(left === 1);
  }, NUDGE_SHOWN_MS);
  if (left > 1) poolNudge = setTimeout(nudgeTilePool, POOL_AGED_MS, left - 1);
}

function afterRemoval() {
  if (stage.childElementCount === 0 && poolNudge === 0) poolNudge = setTimeout(nudgeTilePool, POOL_AGED_MS);
}

function drawItem(message) {
  // A line takes tiles from the pool as well; its own end nudges again.
  clearTimeout(poolNudge);
  poolNudge = 0;
  keepWithinBound();
  const item = document.createElement('div');
  item.className = 'danmaku-item';
  item.textContent = formatDanmakuText(message); // chat is text, never markup
  // A plain value: a later speed change leaves lines already in flight alone.
  item.style.animationDuration = `${settings.speed}s`;
  item.addEventListener('animationend', () => {
    item.remove();
    afterRemoval();
  }, { once: true });
  // In place before its lane is known, so that it can be measured; nothing is
  // drawn before this task ends, so it never shows in a wrong lane.
  stage.append(item);
  const seconds = Number(settings.speed);
  const lane = pickLane(item, seconds);
  laneCounter += 1;
  lastInLane.set(lane, { item, seconds });
  // An expression, not a number: the line follows later changes of area and lanes.
  item.style.top = `calc(${lane} * (var(--danmaku-area-height) / var(--danmaku-lanes)) + 8px)`;
}

/**
 * Removes every line in flight; the rotation goes on where it was. Here the
 * animations are cancelled first: hundreds of lines removed at once while
 * the compositor still ran their animations slowed every later frame (500
 * messages a second then arrived at p99 1.4 s instead of 0.6 s). The handles
 * this takes keep about 10 kB a line, once per clear, unlike the bound's
 * lines, which leave one at a time, by the thousand in a flood.
 */
function clearStage() {
  for (const item of [...stage.children]) {
    for (const animation of item.getAnimations()) animation.cancel();
    item.remove(); // lanes whose last line is gone count as free
  }
  afterRemoval();
}

function onSettings(payload) {
  const fields = payload !== null && typeof payload === 'object' && !Array.isArray(payload) ? payload : {};
  // Over the defaults, not over the previous settings: a missing field resets.
  settings = { ...DEFAULT_SETTINGS, ...fields };
  applySettings(settings);
}

function onMessage(message) {
  try {
    if (shouldShowMessage(message, settings)) drawItem(message);
  } catch (error) {
    console.error('dropped a danmaku message:', error);
  }
}

const report = (what) => (error) => console.error(`${what} failed:`, error);

setWindowTitle('MURRA 弹幕层').catch(report('setting the overlay title'));
invoke('set_overlay_click_through').catch(report('making the overlay click-through'));
applySettings(settings);
listen('danmaku-settings', onSettings).catch(report('listening to settings'));
listen('danmaku-message', onMessage).catch(report('listening to messages'));
listen('danmaku-clear', clearStage).catch(report('listening to clear requests'));
