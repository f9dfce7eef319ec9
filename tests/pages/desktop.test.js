import { strict as assert } from 'node:assert';
import { afterEach, beforeEach, describe, it } from 'node:test';

import { applyDesktopSettings, callDesktop, hotkeyProblem } from '../../pages/assets/desktop.js';
import { DEFAULT_SETTINGS } from '../../pages/assets/settings.js';

// A shell that knows only the commands in `known`: a value, or a function of
// the arguments that returns one or throws.
function fakeShell(known) {
  const calls = [];
  globalThis.webkit = {
    messageHandlers: {
      murra: {
        async postMessage({ cmd, args }) {
          calls.push({ cmd, args });
          if (!Object.hasOwn(known, cmd)) throw new Error(`unknown command: ${cmd}`);
          return typeof known[cmd] === 'function' ? known[cmd](args) : known[cmd];
        },
      },
    },
  };
  return calls;
}

describe('desktop commands', () => {
  let errors;
  const original = console.error;
  beforeEach(() => {
    errors = [];
    console.error = (...args) => errors.push(args.join(' '));
  });
  afterEach(() => {
    console.error = original;
    delete globalThis.webkit;
  });

  it('tell a command the shell does not have from one that fails', async () => {
    fakeShell({
      get_autostart: true,
      set_autostart: () => {
        throw new Error('unknown command: something else'); // a failure that merely looks alike
      },
    });
    assert.deepEqual(await callDesktop('get_autostart'), { value: true });
    assert.deepEqual(await callDesktop('started_at_login'), { unavailable: true });
    const failed = await callDesktop('set_autostart', { enabled: true });
    assert.equal(failed.error.message, 'unknown command: something else');
    assert.equal(errors.length, 1); // only the failure is written to the console
  });

  it('hand the record to the shell, each setting on its own', async () => {
    const calls = fakeShell({
      set_hotkeys: { toggle_overlay: { reason: 'taken', message: 'held' }, clear_overlay: null },
      set_overlay_capture_hidden: () => {
        throw new Error('需要 Windows 10 2004 或更新的版本');
      },
    });
    const record = {
      ...DEFAULT_SETTINGS, hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyStopSpeaking: 'Ctrl+Alt+S', overlayMonitor: 'HDMI-1', hideFromCapture: true,
    };
    const { hotkeys, monitor, capture, source } = await applyDesktopSettings(record);
    assert.deepEqual(calls, [
      { cmd: 'set_hotkeys', args: { toggle_overlay: 'Ctrl+Alt+D', clear_overlay: null, stop_speaking: 'Ctrl+Alt+S' } },
      { cmd: 'set_overlay_monitor', args: { monitor: 'HDMI-1' } },
      { cmd: 'set_overlay_capture_hidden', args: { hidden: true } },
      // Off, and without a link yet: the shell makes one when it is turned on.
      { cmd: 'set_browser_source', args: { enabled: false, port: 27270, token: null } },
    ]);
    assert.deepEqual(source, { unavailable: true });
    assert.equal(hotkeyProblem('Ctrl+Alt+D', hotkeys.value.toggle_overlay), 'Ctrl+Alt+D 已被其他程序占用，请换一个组合键');
    assert.equal(hotkeyProblem(null, hotkeys.value.clear_overlay), '');
    assert.deepEqual(monitor, { unavailable: true });
    assert.equal(capture.error.message, '需要 Windows 10 2004 或更新的版本');
  });

  it('say why a shortcut could not be grabbed for any other reason', () => {
    assert.equal(hotkeyProblem('Ctrl+F1', { reason: 'failed', message: 'no display' }), '无法注册快捷键：no display');
  });
});
