// The group "直播" of "更多设置": the overlay as an OBS browser source. The
// switch, the port and a new link are saved and handed to the shell at once;
// the URL, the sources connected and any problem are what the shell says.
// With the switch off nothing more is shown.

import { listen } from './bridge.js';
import { PORT_HINT, readPort, sourceProblem, sourcesText } from './browser_source.js';
import { browserSourceArguments, callDesktop } from './desktop.js';
import { NOT_IN_THIS_PROGRAM, saved, setNote } from './settings_rows.js';
import { currentSettings, updateSettings } from './store.js';

const element = (id) => document.getElementById(id);
const report = (what) => (error) => console.error(`${what} failed:`, error);

const OBS_HINT = '在 OBS 中添加“浏览器”来源：填入此链接，宽高设为画布大小，勾选“场景激活时刷新浏览器”';
const COPIED_SHOWN_MS = 2000;
// A port that another program holds, or held a moment ago (the program's own
// last run, on Windows, until its connections have gone), is asked for
// again at this pace while the source is on; the note stays meanwhile.
const RETRY_MS = 5000;

let state = null; // what the shell said last: BrowserSource's state
let unavailable = false; // a shell without the browser source
let callProblem = ''; // a call the shell refused
let newest = 0; // only the newest answer is shown
let copiedTimer = 0;
let retryTimer = 0;

function keepState(next) {
  if (next === null || typeof next !== 'object') return;
  state = next;
  // The shell made the token: the record keeps it, so the URL in OBS
  // survives a restart. Not broadcast: no page needs it.
  if (typeof next.token === 'string' && next.token !== currentSettings().browserSourceToken) {
    updateSettings({ browserSourceToken: next.token });
  }
}

function render() {
  const on = currentSettings().browserSource === true;
  const toggle = element('browser-source');
  toggle.checked = on;
  toggle.disabled = unavailable;
  element('browser-source-fields').hidden = !on || unavailable;
  if (unavailable) setNote('browser-source-note', NOT_IN_THIS_PROGRAM);
  else {
    const problem = callProblem || (on ? sourceProblem(state) : '');
    setNote('browser-source-note', problem, problem ? 'error' : '');
  }
  const port = element('browser-source-port');
  if (document.activeElement !== port) port.value = String(currentSettings().browserSourcePort);
  element('browser-source-url').value = on && state?.enabled ? (state.url ?? '') : '';
  element('browser-source-count').textContent = sourcesText(state?.listening ? state.sources : 0);
}

function showResult(result) {
  unavailable = Boolean(result.unavailable);
  callProblem = result.error ? `无法设置浏览器源：${result.error.message}` : '';
  if (!result.error) keepState(result.value);
  render();
  clearTimeout(retryTimer);
  const waiting = !unavailable && !result.error && currentSettings().browserSource === true && state?.error;
  if (waiting) retryTimer = setTimeout(applyRecord, RETRY_MS);
}

function applyRecord() {
  showBrowserSourceAnswer(callDesktop('set_browser_source', browserSourceArguments(currentSettings())));
}

/**
 * Shows what the shell answers to a call about the source, unless a later
 * call's answer is due: answers must not overtake each other.
 */
export async function showBrowserSourceAnswer(call) {
  const ticket = ++newest;
  const result = await call;
  if (ticket === newest) showResult(result);
}

/** Asks the shell where the source stands now (sources connected, say). */
export async function refreshBrowserSource() {
  await showBrowserSourceAnswer(callDesktop('get_browser_source'));
}

function changeSwitch() {
  saved({ browserSource: element('browser-source').checked });
  applyRecord();
}

function changePort() {
  const port = readPort(element('browser-source-port').value);
  if (port === null) {
    setNote('browser-source-port-note', `端口应为 ${PORT_HINT}`, 'error');
    return;
  }
  setNote('browser-source-port-note', '');
  saved({ browserSourcePort: port });
  applyRecord();
}

function showUrlNote(text) {
  clearTimeout(copiedTimer);
  setNote('browser-source-url-note', text);
  if (text !== OBS_HINT) copiedTimer = setTimeout(showUrlNote, COPIED_SHOWN_MS, OBS_HINT);
}

async function copyUrl() {
  const input = element('browser-source-url');
  if (input.value === '') return;
  try {
    await navigator.clipboard.writeText(input.value);
  } catch {
    // Where the asynchronous clipboard is refused, the selection is copied.
    input.select();
    if (!document.execCommand('copy')) {
      showUrlNote('无法写入剪贴板，请选中链接后按 Ctrl+C 复制');
      return;
    }
  }
  showUrlNote('已复制链接');
}

/** Fills the group from the record. */
export function fillBrowserSource() {
  setNote('browser-source-port-note', '');
  showUrlNote(OBS_HINT);
  render();
}

/** Wires the group; the shell's word comes with the page's desktop settings. */
export function installBrowserSource() {
  element('browser-source').addEventListener('change', changeSwitch);
  element('browser-source-port').addEventListener('change', changePort);
  element('copy-browser-source-url').addEventListener('click', copyUrl);
  element('regenerate-browser-source-url').addEventListener('click', () => {
    showBrowserSourceAnswer(callDesktop('regenerate_browser_source_link'));
  });
  listen('browser-source-changed', (next) => {
    keepState(next);
    render();
  }).catch(report('listening to the browser source'));
}
