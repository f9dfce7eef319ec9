// The shell's desktop commands as the control page uses them: global
// shortcuts, the overlay's monitor, keeping the overlay out of captures, the
// browser source, speech and the login entry. A shell that has no such
// command (an older program) makes that feature unavailable, never an error.

import { invoke } from './bridge.js';

/** What a call gives: { value }, { error } (an Error), or { unavailable: true }. */
export async function callDesktop(name, args) {
  try {
    return { value: await invoke(name, args) };
  } catch (error) {
    if (isMissingCommand(error, name)) return { unavailable: true };
    console.error(`${name} failed:`, error);
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }
}

/** Whether a rejection says that the shell does not know the command at all. */
export function isMissingCommand(error, name) {
  return error?.message === `unknown command: ${name}`;
}

/** Grabs the record's shortcuts, in place of what was grabbed before. */
export function applyHotkeys(record) {
  return callDesktop('set_hotkeys', {
    toggle_overlay: record.hotkeyToggleOverlay ?? null,
    clear_overlay: record.hotkeyClearOverlay ?? null,
    stop_speaking: record.hotkeyStopSpeaking ?? null,
  });
}

/** Lets go of every shortcut, so that a shortcut field sees every combination. */
export function releaseHotkeys() {
  return callDesktop('set_hotkeys', { toggle_overlay: null, clear_overlay: null, stop_speaking: null });
}

/** What set_browser_source is given from the record; no token yet asks for one. */
export function browserSourceArguments(record) {
  return {
    enabled: record.browserSource === true,
    port: record.browserSourcePort,
    token: record.browserSourceToken || null,
  };
}

/**
 * Hands the record's desktop settings to the shell: the shortcuts, the
 * overlay's monitor, capture exclusion and the browser source. Each goes on
 * its own, so one failure never holds back the others; the answers come
 * back by name.
 */
export async function applyDesktopSettings(record) {
  const [hotkeys, monitor, capture, source] = await Promise.all([
    applyHotkeys(record),
    callDesktop('set_overlay_monitor', { monitor: record.overlayMonitor ?? null }),
    callDesktop('set_overlay_capture_hidden', { hidden: record.hideFromCapture === true }),
    callDesktop('set_browser_source', browserSourceArguments(record)),
  ]);
  return { hotkeys, monitor, capture, source };
}

/** The Chinese message for one shortcut's answer of set_hotkeys, or '' when it holds. */
export function hotkeyProblem(text, answer) {
  if (answer === null || answer === undefined) return '';
  if (answer.reason === 'taken') return `${text} 已被其他程序占用，请换一个组合键`;
  return `无法注册快捷键：${answer.message ?? ''}`;
}
