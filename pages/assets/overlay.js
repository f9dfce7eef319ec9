// The overlay page: every accepted chat message becomes one line flying
// across its lane. The script runs only when an event arrives or a line's
// animation ends; the web view's animation engine does all the movement.

import { invoke, listen, setWindowTitle } from './bridge.js';
import { DEFAULT_SETTINGS, formatDanmakuText, loadSettings, shouldShowMessage } from './settings.js';

const FALLBACK_LANES = 8;
const AREA_HEIGHTS = { quarter: '25vh', half: '50vh' };

const stage = document.getElementById('danmaku-stage');
let settings = loadSettings();
let laneCounter = 0;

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
}

function drawItem(message) {
  const item = document.createElement('div');
  item.className = 'danmaku-item';
  item.textContent = formatDanmakuText(message); // chat is text, never markup
  const lane = laneCounter % laneCount(settings);
  laneCounter += 1;
  // An expression, not a number: the line follows later changes of area and lanes.
  item.style.top = `calc(${lane} * (var(--danmaku-area-height) / var(--danmaku-lanes)) + 8px)`;
  // A plain value: a later speed change leaves lines already in flight alone.
  item.style.animationDuration = `${settings.speed}s`;
  item.addEventListener('animationend', () => item.remove(), { once: true });
  stage.append(item);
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
