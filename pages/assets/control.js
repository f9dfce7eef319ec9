// The control page: the user finds and picks themself in the member list,
// then tunes the danmaku while the page follows them from channel to channel.
// The page's one state is the settings record in store.js; this module only
// moves it between the form, the service client and tracking.

import { ensureToken, fetchMembers } from './api.js';
import { emit, invoke, listen, setWindowTitle } from './bridge.js';
import { installChrome } from './chrome.js';
import { applyDesktopSettings, callDesktop } from './desktop.js';
import { blockedWordProblems } from './filters.js';
import { settingsFromForm } from './form.js';
import { MAX_MEMBER_ROWS, filterMembers, memberId, memberLabel } from './members.js';
import { installMoreSettings, refreshMoreSettings, showAppliedSettings } from './more_settings.js';
import { toggleHiddenByHotkey } from './overlay_visibility.js';
import { broadcastSettings } from './settings.js';
import { installSpeechPlayer, stopSpeaking } from './speech_player.js';
import { currentSettings, replaceSettings, updateSettings } from './store.js';
import { startTracking, stopTracking } from './tracking.js';

const SHOW_WINDOW_DELAY_MS = 50;
const STARTED_KEY = 'murra-danmaku-started';

const element = (id) => document.getElementById(id);
const report = (what) => (error) => console.error(`${what} failed:`, error);

// Empty until the list has loaded, and for good when loading failed.
let members = [];

function setPill(id, text, tone) {
  const pill = element(id);
  pill.textContent = text;
  pill.dataset.tone = tone;
}

export const setConnectionStatus = (text, tone) => setPill('connection-status', text, tone);
export const setSettingsStatus = (text, tone) => setPill('settings-status', text, tone);

// A record holds what was stored, unchecked; a field shows nothing for a
// missing value rather than the word "null".
const fieldText = (value) => (value === null || value === undefined ? '' : String(value));

/** Writes a record into the form. */
export function fillForm(record) {
  element('current-channel').value = fieldText(record.channelId) || '等待识别';
  element('font-size').value = fieldText(record.fontSize);
  element('speed').value = fieldText(record.speed);
  element('density').value = fieldText(record.density);
  element('display-area').value = fieldText(record.displayArea);
  element('opacity').value = fieldText(record.opacity);
  element('color').value = fieldText(record.color);
  element('blocked-words').value = fieldText(record.blockedWords);
  showBlockedWordProblems();
}

// A pattern that cannot work is skipped by the filter; the field says so as
// it is typed, before any message meets it. One line, so that the save
// button stays in the window; the whole list is the note's tooltip.
function showBlockedWordProblems() {
  const note = element('blocked-words-note');
  const problems = blockedWordProblems(element('blocked-words').value);
  note.textContent = problems.length > 1 ? `${problems.length} 处需要注意：${problems.join('；')}` : problems.join('');
  note.title = problems.join('\n');
}

/** A new record from the form over the current one, every number clamped. */
export function readForm() {
  const fields = {
    fontSize: element('font-size').value,
    speed: element('speed').value,
    density: element('density').value,
    displayArea: element('display-area').value,
    opacity: element('opacity').value,
    color: element('color').value,
    blockedWords: element('blocked-words').value,
  };
  return settingsFromForm(fields, currentSettings());
}

export function showSettingsView(heading) {
  element('selected-member-name').textContent = heading;
  element('identity-view').hidden = true;
  element('more-settings-view').hidden = true;
  element('settings-view').hidden = false;
}

function showIdentityView() {
  element('settings-view').hidden = true;
  element('more-settings-view').hidden = true;
  element('identity-view').hidden = false;
}

function memberRow(member, selectedId) {
  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'member-item';
  row.setAttribute('role', 'option');
  const selected = memberId(member) === selectedId;
  row.dataset.selected = String(selected);
  row.setAttribute('aria-selected', String(selected));
  // Names come from the chat platform: text, never markup.
  const name = document.createElement('span');
  name.className = 'member-name';
  name.textContent = memberLabel(member);
  const id = document.createElement('span');
  id.className = 'member-id';
  id.textContent = memberId(member);
  row.append(name, id);
  row.addEventListener('click', () => chooseMember(member));
  return row;
}

/** Rebuilds the list from the search field: at most 80 rows, or one line of text. */
export function renderMemberList() {
  const list = element('member-list');
  const matches = filterMembers(members, element('member-search').value).slice(0, MAX_MEMBER_ROWS);
  if (members.length === 0) {
    list.textContent = '没有可用成员';
  } else if (matches.length === 0) {
    list.textContent = '没有匹配成员';
  } else {
    const selectedId = fieldText(currentSettings().memberId);
    list.replaceChildren(...matches.map((member) => memberRow(member, selectedId)));
  }
}

/** Makes `member` the user's member, keeping unsaved form edits, and tracks them. */
export function chooseMember(member) {
  const label = memberLabel(member);
  const record = replaceSettings({ ...readForm(), memberId: memberId(member), memberName: label, channelId: '' });
  fillForm(record);
  showSettingsView(label);
  // The first poll that finds a channel broadcasts the settings.
  startTracking(record.memberId);
}

function chooseFirstMatch() {
  const [first] = filterMembers(members, element('member-search').value);
  if (first !== undefined) chooseMember(first);
}

function changeMember() {
  stopTracking();
  showIdentityView();
  element('member-search').value = '';
  renderMemberList();
  setConnectionStatus('请选择', members.length > 0 ? 'idle' : 'pending');
  element('member-search').focus();
}

function saveForm() {
  const record = replaceSettings(readForm());
  broadcastSettings(record).catch(report('broadcasting the settings'));
  // Again at every save: a shortcut that another program held may be free now.
  showAppliedSettings(applyDesktopSettings(record));
  // The fields keep the text as typed; the record holds the clamped values.
  setSettingsStatus('已保存', 'online');
}

/** A global shortcut was pressed, wherever the focus is. */
export function onHotkey(payload) {
  const action = payload?.action;
  if (action === 'toggle_overlay') toggleHiddenByHotkey();
  else if (action === 'clear_overlay') {
    emit('danmaku-clear').catch(report('clearing the overlay'));
    // Lines wiped off the screen are not read out afterwards.
    stopSpeaking();
  } else if (action === 'stop_speaking') stopSpeaking();
}

/** Logs in, loads the members, and restores the stored member or forgets them. */
export async function loadMembers() {
  setConnectionStatus('登录中', 'pending');
  try {
    await ensureToken();
    // A malformed entry must not take the whole list down with it.
    members = (await fetchMembers()).filter((member) => member !== null && typeof member === 'object');
    const storedId = fieldText(currentSettings().memberId);
    if (storedId !== '') {
      const stored = members.find((member) => memberId(member) === storedId);
      if (stored !== undefined) {
        const label = memberLabel(stored);
        updateSettings({ memberName: label });
        showSettingsView(label);
        startTracking(storedId);
        return;
      }
      fillForm(updateSettings({ memberId: '', memberName: '', channelId: '' }));
      showIdentityView();
    }
    renderMemberList();
    setConnectionStatus(members.length > 0 ? '请选择' : '无成员', members.length > 0 ? 'idle' : 'error');
    element('member-search').focus();
  } catch (error) {
    console.error('loading the members failed:', error);
    setConnectionStatus('登录失败', 'error');
    element('member-list').textContent = '无法加载成员';
    // A stored member's settings view stays on screen: say it there too.
    if (!element('settings-view').hidden) setSettingsStatus('登录失败', 'error');
  }
}

function installControls() {
  const search = element('member-search');
  search.addEventListener('input', renderMemberList);
  search.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      chooseFirstMatch();
    }
  });
  element('change-member').addEventListener('click', changeMember);
  element('save-settings').addEventListener('click', saveForm);
  element('blocked-words').addEventListener('input', showBlockedWordProblems);
  // Enter in a field must not reload the page by submitting the form.
  element('settings-form').addEventListener('submit', (event) => event.preventDefault());
  installChrome();
  installSpeechPlayer();
  installMoreSettings();
  listen('hotkey', onHotkey).catch(report('listening to shortcuts'));
}

// The shell reloads a page whose process died. Session storage belongs to
// the window's web view and outlives that process, so a page that finds its
// mark there was started before in this window: it leaves the window as the
// user left it, and a crash never pulls the window out of the tray.
function startedBefore() {
  try {
    const seen = sessionStorage.getItem(STARTED_KEY) !== null;
    sessionStorage.setItem(STARTED_KEY, '1');
    return seen;
  } catch {
    return false;
  }
}

// Started by the login entry, the program waits in the tray. A shell without
// the question never starts that way.
async function startedAtLogin() {
  const answer = await callDesktop('started_at_login');
  return answer.value === true;
}

/** The start-up sequence of the control page. */
export function initControlPage() {
  installControls();
  const record = currentSettings();
  setWindowTitle('MURRA Danmaku').catch(report('setting the window title'));
  fillForm(record);
  broadcastSettings(record).catch(report('broadcasting the settings'));
  showAppliedSettings(applyDesktopSettings(record));
  refreshMoreSettings();
  if (fieldText(record.memberId) !== '') showSettingsView(fieldText(record.memberName) || '弹幕设置');
  if (!startedBefore()) {
    const atLogin = startedAtLogin();
    setTimeout(async () => {
      if (await atLogin) return;
      invoke('show_main_window').catch(report('showing the window'));
    }, SHOW_WINDOW_DELAY_MS);
  }
  loadMembers();
}

initControlPage();
