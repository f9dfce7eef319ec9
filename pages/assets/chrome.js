// The control window's own chrome: the window system draws no frame, so the
// page provides the drag strip, the two window buttons, and the close dialog
// that a close request from the window system (Alt+F4, the taskbar) opens.

import { invoke, onCloseRequested } from './bridge.js';
import { stopTracking } from './tracking.js';

export const CLOSE_CHOICE_STORAGE_KEY = 'murra-danmaku-close-choice';
const CLOSE_CHOICES = ['tray', 'exit'];

const element = (id) => document.getElementById(id);
const report = (what) => (error) => console.error(`${what} failed:`, error);

/** Starts moving the window for a primary-button press outside any button. */
export function beginWindowDrag(event) {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest('button')) return;
  event.preventDefault();
  invoke('start_window_drag').catch(report('starting the window drag'));
}

function hideCloseDialog() {
  element('close-dialog').hidden = true;
}

/** Hides the dialog and the window; tracking and the overlay go on. */
export async function hideToTray() {
  hideCloseDialog();
  await invoke('hide_main_window').catch(report('hiding the window'));
}

/** Stops tracking (the overlay is asked to hide), then ends the program. */
export async function exitProgram() {
  stopTracking();
  hideCloseDialog();
  await invoke('exit_app').catch(report('quitting'));
}

function rememberedCloseChoice() {
  try {
    const choice = localStorage.getItem(CLOSE_CHOICE_STORAGE_KEY);
    return CLOSE_CHOICES.includes(choice) ? choice : null;
  } catch {
    return null;
  }
}

/** Stores the choice, but only when the user ticked "记住我的选择". */
export function rememberCloseChoice(choice) {
  if (!element('remember-close-choice').checked) return;
  try {
    localStorage.setItem(CLOSE_CHOICE_STORAGE_KEY, choice);
  } catch (error) {
    report('remembering the close choice')(error);
  }
}

/**
 * A close request from the window system. The shell has already hidden the
 * window; a dialog opened here is met when the window is next shown.
 */
export function handleCloseRequest(request) {
  request?.preventDefault?.();
  const choice = rememberedCloseChoice();
  if (choice === 'tray') return hideToTray();
  if (choice === 'exit') return exitProgram();
  element('remember-close-choice').checked = false;
  element('close-dialog').hidden = false;
  element('close-to-tray').focus();
  return undefined;
}

// The buttons act on click; their presses must not reach the title bar,
// or a press on a button would start a drag.
function windowButton(id, action) {
  const button = element(id);
  for (const type of ['pointerdown', 'mousedown']) button.addEventListener(type, (event) => event.stopPropagation());
  button.addEventListener('click', (event) => {
    event.preventDefault();
    event.stopPropagation();
    action();
  });
}

/** Wires the drag strip, the window buttons and the close dialog. */
export function installChrome() {
  element('drag-zone').addEventListener('mousedown', beginWindowDrag);
  element('app-titlebar').addEventListener('mousedown', beginWindowDrag);
  // Minimize goes to the tray and close quits, whatever choice is remembered.
  windowButton('minimize-window', hideToTray);
  windowButton('close-window', exitProgram);

  const backdrop = element('close-dialog');
  element('close-to-tray').addEventListener('click', () => {
    rememberCloseChoice('tray');
    hideToTray();
  });
  element('exit-app').addEventListener('click', () => {
    rememberCloseChoice('exit');
    exitProgram();
  });
  // Dismissed without a choice: nothing is stored and the window stays.
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) hideCloseDialog();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !backdrop.hidden) hideCloseDialog();
  });
  onCloseRequested(handleCloseRequest).catch(report('listening to close requests'));
}
