// What every row of "更多设置" does alike: a change is saved and broadcast at
// once, and a row's note tells what the shell answered or what is wrong.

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
