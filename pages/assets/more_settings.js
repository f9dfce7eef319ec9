// The settings view's second page, "更多设置": the lines' look and filters
// (overlay_rows.js), lane mode, the overlay's monitor, the global shortcuts,
// hiding from screen capture, the browser source (browser_source_rows.js),
// reading aloud (speech_rows.js), starting at login and, where the program
// keeps a log file, its folder. A change here is saved and takes
// effect at once; what the shell answers is shown by the control it
// concerns.

import { listen } from './bridge.js';
import { fillBrowserSource, installBrowserSource, refreshBrowserSource, showBrowserSourceAnswer } from './browser_source_rows.js';
import { applyHotkeys, callDesktop, hotkeyProblem, releaseHotkeys } from './desktop.js';
import { HOTKEY_ACTIONS, hotkeyFromKeyEvent } from './hotkeys.js';
import { fillOverlayRows, installOverlayRows, refreshFontFamilies } from './overlay_rows.js';
import { NOT_IN_THIS_PROGRAM, installChoice, saved, setNote, showChoice } from './settings_rows.js';
import { fillSpeechRows, installSpeechRows, refreshSpeechRows } from './speech_rows.js';
import { currentSettings } from './store.js';

const element = (id) => document.getElementById(id);
const report = (what) => (error) => console.error(`${what} failed:`, error);

const HOTKEYS = {
  toggle_overlay: { field: 'hotkeyToggleOverlay', input: 'hotkey-toggle-overlay' },
  clear_overlay: { field: 'hotkeyClearOverlay', input: 'hotkey-clear-overlay' },
  stop_speaking: { field: 'hotkeyStopSpeaking', input: 'hotkey-stop-speaking' },
};
const LANE_MODE_NOTES = {
  rotate: '每条新弹幕换到下一条弹道',
  'avoid-overlap': '优先放进不会重叠的弹道，没有时按顺序轮换',
};

// What the shell said last, so that a note can be drawn again from it.
let monitors = []; // as last listed
let monitorsUnavailable = false;
let listProblem = ''; // why the monitors could not be listed
let moveProblem = ''; // why the overlay could not go to the chosen one
let captureSupport = null; // { supported, reason }, or null while unknown
let captureProblem = '';
let capturing = null; // the action whose field is taking a combination
// Only the newest answer of each kind is shown: answers of calls made in
// quick succession (a blur, then a click on "清除") must not overtake.
const newest = { hotkeys: 0, monitor: 0, capture: 0 };

async function newestOnly(kind, call) {
  const ticket = ++newest[kind];
  const result = await call;
  return ticket === newest[kind] ? result : null;
}

function showHotkeyText(action) {
  const input = element(HOTKEYS[action].input);
  input.value = currentSettings()[HOTKEYS[action].field] ?? '';
  input.placeholder = input.dataset.placeholder;
}

function showHotkeysResult(result) {
  for (const action of HOTKEY_ACTIONS) {
    const { field, input } = HOTKEYS[action];
    element(input).disabled = Boolean(result.unavailable);
    element(`clear-${input}`).disabled = Boolean(result.unavailable);
    if (result.unavailable) setNote(`${input}-note`, NOT_IN_THIS_PROGRAM);
    else if (result.error) setNote(`${input}-note`, `无法设置快捷键：${result.error.message}`, 'error');
    else {
      const problem = hotkeyProblem(currentSettings()[field], result.value?.[action]);
      setNote(`${input}-note`, problem, problem ? 'error' : '');
    }
  }
}

/** Grabs the record's shortcuts and shows the answer by their fields. */
export async function applyAndShowHotkeys() {
  const result = await newestOnly('hotkeys', applyHotkeys(currentSettings()));
  if (result) showHotkeysResult(result);
}

/** Where the shortcuts act: from get_hotkey_reach, or the payload of "hotkey-reach-changed". */
function showHotkeyReach(reach) {
  const limited = reach !== null && typeof reach === 'object' && reach.global === false;
  setNote('hotkey-reach-note', limited ? String(reach.reason ?? '') : '');
}

function renderMonitors() {
  const select = element('overlay-monitor');
  const chosen = currentSettings().overlayMonitor;
  const options = [new Option('默认（弹幕层现在所在的显示器）', '')];
  for (const monitor of monitors) {
    const primary = monitor.primary ? '（主显示器）' : '';
    options.push(new Option(`${monitor.name || monitor.id} — ${monitor.width}×${monitor.height}${primary}`, monitor.id));
  }
  // An unplugged choice stays chosen: the overlay comes back to it on return.
  if (chosen && !monitors.some((monitor) => monitor.id === chosen)) {
    options.push(new Option(`${chosen}（未连接，暂用主显示器）`, chosen));
  }
  select.replaceChildren(...options);
  select.value = chosen ?? '';
  select.disabled = monitorsUnavailable;
  if (monitorsUnavailable) setNote('overlay-monitor-note', NOT_IN_THIS_PROGRAM);
  else {
    const problem = moveProblem || listProblem;
    setNote('overlay-monitor-note', problem, problem ? 'error' : '');
  }
}

/** A new list of monitors: from list_monitors, or the payload of "monitors-changed". */
export function showMonitors(list) {
  monitors = Array.isArray(list) ? list.filter((monitor) => monitor && typeof monitor.id === 'string') : [];
  renderMonitors();
}

function renderCapture() {
  const toggle = element('hide-from-capture');
  const unsupported = captureSupport !== null && !captureSupport.supported;
  toggle.checked = currentSettings().hideFromCapture === true;
  toggle.disabled = unsupported;
  // Where the desktop cannot do it, its reason says more than a failure would.
  if (unsupported) setNote('hide-from-capture-note', captureSupport.reason || NOT_IN_THIS_PROGRAM);
  else setNote('hide-from-capture-note', captureProblem, captureProblem ? 'error' : '');
}

function showMonitorResult(result) {
  moveProblem = result.error ? `无法把弹幕移到这台显示器：${result.error.message}` : '';
  renderMonitors();
}

function showCaptureResult(result) {
  if (result.unavailable) captureSupport = { supported: false, reason: NOT_IN_THIS_PROGRAM };
  captureProblem = result.error ? `无法在截图中隐藏弹幕：${result.error.message}` : '';
  renderCapture();
}

/** Shows what the shell answered to the record's desktop settings. */
export async function showAppliedSettings(pending) {
  const tickets = { hotkeys: ++newest.hotkeys, monitor: ++newest.monitor, capture: ++newest.capture };
  const sourceShown = showBrowserSourceAnswer(pending.then((answers) => answers.source));
  const { hotkeys, monitor, capture } = await pending;
  if (tickets.hotkeys === newest.hotkeys) showHotkeysResult(hotkeys);
  if (tickets.monitor === newest.monitor) showMonitorResult(monitor);
  if (tickets.capture === newest.capture) showCaptureResult(capture);
  await sourceShown;
}

/**
 * Asks the shell what this desktop offers: monitors, where the shortcuts
 * act, capture exclusion, the login entry, a log.
 */
export async function refreshMoreSettings() {
  const [monitorList, reach, capture, autostart, logFolder] = await Promise.all([
    callDesktop('list_monitors'),
    callDesktop('get_hotkey_reach'),
    callDesktop('get_capture_exclusion'),
    callDesktop('get_autostart'),
    callDesktop('get_log_folder'),
  ]);
  monitorsUnavailable = Boolean(monitorList.unavailable);
  listProblem = monitorList.error ? `无法列出显示器：${monitorList.error.message}` : '';
  // A failed list leaves the last one known in place.
  if (!monitorList.error) showMonitors(monitorList.value);
  else renderMonitors();

  // A shell without the command says nothing of it: its shortcuts act as ever.
  if (!reach.unavailable && !reach.error) showHotkeyReach(reach.value);

  if (capture.unavailable) captureSupport = { supported: false, reason: NOT_IN_THIS_PROGRAM };
  else if (capture.value) captureSupport = { supported: capture.value.supported === true, reason: capture.value.reason ?? '' };
  renderCapture();

  const login = element('start-at-login');
  login.disabled = Boolean(autostart.unavailable || autostart.error);
  login.checked = autostart.value === true;
  if (autostart.unavailable) setNote('start-at-login-note', NOT_IN_THIS_PROGRAM);
  else if (autostart.error) setNote('start-at-login-note', `无法读取登录启动项：${autostart.error.message}`, 'error');
  else setNote('start-at-login-note', '');

  // Only a program that writes a log file has a folder to show.
  const folder = typeof logFolder.value === 'string' ? logFolder.value : '';
  element('log-folder-field').hidden = folder === '';
  element('open-log-folder').title = folder;
}

async function openLogFolder() {
  const result = await callDesktop('open_log_folder');
  if (result.error) setNote('open-log-folder-note', `无法打开日志文件夹：${result.error.message}`, 'error');
  else setNote('open-log-folder-note', '');
}

function fillMoreSettings() {
  const record = currentSettings();
  fillOverlayRows();
  showChoice('lane-mode', record.laneMode, LANE_MODE_NOTES);
  for (const action of HOTKEY_ACTIONS) showHotkeyText(action);
  renderMonitors();
  renderCapture();
  fillBrowserSource();
  fillSpeechRows();
}

function openMoreSettings() {
  fillMoreSettings();
  element('settings-view').hidden = true;
  element('more-settings-view').hidden = false;
  element('close-more-settings').focus();
  refreshMoreSettings();
  refreshFontFamilies();
  refreshBrowserSource();
  refreshSpeechRows();
}

function closeMoreSettings() {
  element('more-settings-view').hidden = true;
  element('settings-view').hidden = false;
  element('open-more-settings').focus();
}

// A shortcut field takes a combination while it has the focus. Our own
// shortcuts are let go meanwhile: a grabbed combination never reaches the
// field, so it could not be given to the other action.
function startCapture(action) {
  capturing = action;
  const input = element(HOTKEYS[action].input);
  input.value = '';
  input.placeholder = '请按下组合键…';
  setNote(`${HOTKEYS[action].input}-note`, '按 Esc 取消');
  releaseHotkeys();
}

function endCapture(action) {
  if (capturing !== action) return;
  capturing = null;
  showHotkeyText(action);
  applyAndShowHotkeys();
}

function onCaptureKey(action, event) {
  if (capturing !== action || event.isComposing) return;
  const input = element(HOTKEYS[action].input);
  const note = `${HOTKEYS[action].input}-note`;
  const press = hotkeyFromKeyEvent(event);
  // Tab and Shift+Tab keep moving the focus, which ends the capture.
  if (press.kind === 'needs-modifier' && event.code === 'Tab') return;
  event.preventDefault();
  event.stopPropagation();
  if (press.kind === 'cancel') {
    input.blur();
  } else if (press.kind === 'modifier') {
    input.value = press.text;
  } else if (press.kind === 'unsupported') {
    input.value = '';
    setNote(note, '不支持这个按键，请换一个', 'error');
  } else if (press.kind === 'needs-modifier') {
    input.value = '';
    setNote(note, '请同时按住 Ctrl、Alt 或 Super（Win）键', 'error');
  } else {
    const holder = HOTKEY_ACTIONS.find((name) => name !== action && currentSettings()[HOTKEYS[name].field] === press.text);
    if (holder !== undefined) {
      input.value = '';
      setNote(note, `${press.text} 已用于另一个快捷键`, 'error');
      return;
    }
    saved({ [HOTKEYS[action].field]: press.text });
    input.blur(); // the capture ends, and the shortcut is grabbed
  }
}

function installHotkeyField(action) {
  const { field, input: id } = HOTKEYS[action];
  const input = element(id);
  input.addEventListener('focus', () => startCapture(action));
  input.addEventListener('blur', () => endCapture(action));
  input.addEventListener('keydown', (event) => onCaptureKey(action, event));
  input.addEventListener('keyup', (event) => {
    // Shows the modifiers still held while the user lets go of them.
    const press = hotkeyFromKeyEvent(event);
    if (capturing === action && press.kind === 'modifier') input.value = press.text;
  });
  element(`clear-${id}`).addEventListener('click', () => {
    saved({ [field]: null });
    showHotkeyText(action);
    applyAndShowHotkeys();
  });
}

async function changeMonitor() {
  const record = saved({ overlayMonitor: element('overlay-monitor').value || null });
  const result = await newestOnly('monitor', callDesktop('set_overlay_monitor', { monitor: record.overlayMonitor }));
  if (result) showMonitorResult(result);
}

async function changeCapture() {
  const record = saved({ hideFromCapture: element('hide-from-capture').checked });
  const call = callDesktop('set_overlay_capture_hidden', { hidden: record.hideFromCapture });
  const result = await newestOnly('capture', call);
  if (result) showCaptureResult(result);
}

// The login entry is no setting of the record: its state is the entry itself.
async function changeAutostart() {
  const toggle = element('start-at-login');
  const enabled = toggle.checked;
  toggle.disabled = true;
  const result = await callDesktop('set_autostart', { enabled });
  toggle.disabled = Boolean(result.unavailable);
  if (result.error || result.unavailable) {
    toggle.checked = !enabled;
    const text = result.error ? `无法更改登录时启动：${result.error.message}` : NOT_IN_THIS_PROGRAM;
    setNote('start-at-login-note', text, result.error ? 'error' : '');
  } else {
    setNote('start-at-login-note', '');
  }
}

/** Wires the page "更多设置" and the way to it. */
export function installMoreSettings() {
  element('open-more-settings').addEventListener('click', openMoreSettings);
  element('close-more-settings').addEventListener('click', closeMoreSettings);
  installOverlayRows();
  installChoice('lane-mode', 'laneMode', LANE_MODE_NOTES);
  element('overlay-monitor').addEventListener('change', changeMonitor);
  for (const action of HOTKEY_ACTIONS) installHotkeyField(action);
  element('hide-from-capture').addEventListener('change', changeCapture);
  installBrowserSource();
  installSpeechRows();
  element('start-at-login').addEventListener('change', changeAutostart);
  element('open-log-folder').addEventListener('click', openLogFolder);
  listen('monitors-changed', showMonitors).catch(report('listening to monitor changes'));
  listen('hotkey-reach-changed', showHotkeyReach).catch(report('listening to where the shortcuts act'));
  fillMoreSettings();
}
