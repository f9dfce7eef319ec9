// The control page's one current settings record. It is only ever replaced
// whole by a changed copy, and every replacement is saved at once, so page
// storage always holds what the page works with.

import { loadSettings, saveSettings } from './settings.js';

let storage = globalThis.localStorage;
let record = null;

/** The current record, loaded from page storage on first use. */
export function currentSettings() {
  record ??= loadSettings(storage);
  return record;
}

/** Makes a copy of the current record with `changes` the current one, and saves it. */
export function updateSettings(changes) {
  return replaceSettings({ ...currentSettings(), ...changes });
}

/** Makes `next` (copied) the current record, and saves it. */
export function replaceSettings(next) {
  record = { ...next };
  saveSettings(record, storage);
  return record;
}

/** Starts over from another storage; the next read loads from it. For tests. */
export function useStorage(other) {
  storage = other;
  record = null;
}
