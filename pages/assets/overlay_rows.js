// The rows of "更多设置" about the lines themselves: their outline, weight
// and font, the edge of the screen their band starts from, and the senders
// whose lines are never shown. A change is saved and broadcast at once, and
// the overlay follows it, lines in flight included.

import { callDesktop } from './desktop.js';
import { splitEntries } from './filters.js';
import { familySuggestions } from './look.js';
import { NOT_IN_THIS_PROGRAM, installChoice, saved, setNote, showChoice } from './settings_rows.js';
import { currentSettings } from './store.js';

const element = (id) => document.getElementById(id);

const OUTLINE_NOTES = {
  none: '白字带柔和阴影（原来的样子）',
  thin: '字的四周加一圈深色细边，亮色画面上也看得清',
  thick: '深色粗边，雪地、天空和白色界面上最醒目',
};
const ANCHOR_NOTES = {
  top: '“展示区域”从屏幕顶部往下算',
  bottom: '“展示区域”从屏幕底部往上算，避开顶部的游戏信息',
};
const AUTHORS_HINT = '名字完全相同才屏蔽，英文字母不区分大小写';

let families = null; // the installed families that can show Chinese, once listed
let familyProblem = ''; // why they could not be listed

function showFamilyNote() {
  const family = currentSettings().fontFamily;
  if (familyProblem) setNote('font-family-note', familyProblem, 'error');
  else if (family && families && !families.includes(family)) {
    setNote('font-family-note', `没有在能显示中文的字体里找到“${family}”，没有安装时仍用默认字体`);
  } else setNote('font-family-note', family ? '' : '留空即默认字体');
}

function showAuthorsNote() {
  const count = splitEntries(currentSettings().blockedAuthors).length;
  setNote('blocked-authors-note', count > 0 ? `已屏蔽 ${count} 位用户；${AUTHORS_HINT}` : AUTHORS_HINT);
}

/** Asks the shell for the installed families and offers them in the font field. */
export async function refreshFontFamilies() {
  const result = await callDesktop('list_font_families');
  if (result.unavailable) {
    families = null;
    familyProblem = '';
    setNote('font-family-note', `${NOT_IN_THIS_PROGRAM}：无法列出已安装的字体，仍可输入字体名`);
    return;
  }
  familyProblem = result.error ? `无法列出已安装的字体：${result.error.message}` : '';
  if (!result.error) {
    families = familySuggestions(result.value);
    element('font-family-options').replaceChildren(...families.map((name) => new Option(name)));
  }
  showFamilyNote();
}

/** Writes the record into the rows. */
export function fillOverlayRows() {
  const record = currentSettings();
  showChoice('text-outline', record.textOutline, OUTLINE_NOTES);
  showChoice('font-weight', record.fontWeight);
  showChoice('area-anchor', record.areaAnchor, ANCHOR_NOTES);
  element('font-family').value = record.fontFamily;
  showFamilyNote();
  element('blocked-authors').value = record.blockedAuthors;
  showAuthorsNote();
}

/** Wires the rows. */
export function installOverlayRows() {
  installChoice('text-outline', 'textOutline', OUTLINE_NOTES);
  installChoice('font-weight', 'fontWeight', {}, Number);
  installChoice('area-anchor', 'areaAnchor', ANCHOR_NOTES);
  installText('font-family', 'fontFamily', showFamilyNote);
  installText('blocked-authors', 'blockedAuthors', showAuthorsNote);
}

// A text field that holds one field of the record, taken trimmed on a
// finished change (Enter, leaving the field, a suggestion taken), not at
// every key: a half-typed name is no font and no sender.
function installText(id, field, showNote) {
  const input = element(id);
  input.addEventListener('change', () => {
    input.value = input.value.trim();
    saved({ [field]: input.value });
    showNote();
  });
}
