// What every row of "更多设置" does alike: a change is saved and broadcast at
// once, and a row's note tells what the shell answered, what is wrong, or
// what the chosen value does.

import { broadcastSettings } from './settings.js';
import { updateSettings } from './store.js';

const element = (id) => document.getElementById(id);

export const NOT_IN_THIS_PROGRAM = '当前版本的程序不支持这项设置';

/** Writes a row's note; a problem anywhere on the page also marks the way to it. */
export function setNote(id, text, tone = '') {
  const note = element(id);
  note.textContent = text;
  if (tone) note.dataset.tone = tone;
  else delete note.dataset.tone;
  const problems = document.querySelectorAll('#more-settings-view .field-note[data-tone="error"]').length;
  element('open-more-settings').dataset.attention = String(problems > 0);
}

/** Makes `changes` part of the current record, saves and broadcasts it, and says so. */
export function saved(changes) {
  const record = updateSettings(changes);
  broadcastSettings(record).catch((error) => console.error('broadcasting the settings failed:', error));
  const pill = element('more-settings-status');
  pill.textContent = '已保存';
  pill.dataset.tone = 'online';
  return record;
}

/** Shows a field of the record in its select, with the note for that value. */
export function showChoice(id, value, notes = {}) {
  element(id).value = String(value);
  setNote(`${id}-note`, notes[value] ?? '');
}

/**
 * Wires a select that holds one field of the record: a change is saved and
 * its note shown. `read` turns the option's value into the field's.
 */
export function installChoice(id, field, notes = {}, read = (value) => value) {
  element(id).addEventListener('change', () => {
    const record = saved({ [field]: read(element(id).value) });
    showChoice(id, record[field], notes);
  });
}
