// Whether the overlay window is shown: tracking wants it while the member is
// in voice, and the user's shortcut can hide it on top of that. A hidden-by-
// shortcut overlay stays hidden whatever tracking does, until the shortcut
// shows it again; tracking still hides it outside voice.

import { invoke } from './bridge.js';

let trackingWantsIt = false;
let hiddenByHotkey = false;
let shown = false;
const watchers = new Set();

const report = (what) => (error) => console.error(`${what}:`, error);

// Each of tracking's requests reaches the shell, a repeated one too: the
// window is put back as asked even if something else showed or hid it.
function ask() {
  const next = trackingWantsIt && !hiddenByHotkey;
  if (next) {
    invoke('show_danmaku_overlay').catch(report('showing the overlay failed'));
  } else {
    invoke('hide_danmaku_overlay').catch(report('hiding the overlay failed'));
  }
  if (next === shown) return;
  shown = next;
  for (const watcher of watchers) watcher(shown);
}

/** Tracking's wish: shown while a channel's stream is held, hidden otherwise. */
export function setTrackingWantsOverlay(wanted) {
  trackingWantsIt = Boolean(wanted);
  ask();
}

/** The show/hide shortcut was pressed. */
export function toggleHiddenByHotkey() {
  hiddenByHotkey = !hiddenByHotkey;
  // Outside voice the overlay is hidden already and stays so.
  if (trackingWantsIt) ask();
  return hiddenByHotkey;
}

export function isHiddenByHotkey() {
  return hiddenByHotkey;
}

/** Whether the page has the overlay shown: tracking wants it and the shortcut did not hide it. */
export function isOverlayShown() {
  return shown;
}

/** Calls `watcher(shown)` each time the overlay goes from shown to hidden or back. */
export function watchOverlay(watcher) {
  watchers.add(watcher);
}
