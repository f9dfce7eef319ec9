import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { waitFor } from '../desktop/lib/processes.js';
import { controlPageSuite } from './lib/control_page.js';
const MEMBER = { memberId: 'm1', memberName: 'Alice' };
const MONITORS = [
  { id: 'DP-1', name: 'DELL U2720Q', x: 0, y: 0, width: 3840, height: 2160, primary: true },
  { id: 'HDMI-1', name: 'HDMI-1', x: 3840, y: 0, width: 1920, height: 1080, primary: false },
];
const X11_REASON = 'X11 桌面无法把窗口排除在截图、录屏和屏幕共享之外';
// A desktop where every command works and every shortcut is free.
const WORKING = {
  list_monitors: MONITORS,
  set_overlay_monitor: null,
  set_hotkeys: () => ({ toggle_overlay: null, clear_overlay: null, stop_speaking: null }),
  get_hotkey_reach: { global: true, reason: null },
  get_capture_exclusion: { supported: true, reason: null },
  set_overlay_capture_hidden: null,
  get_autostart: false,
  set_autostart: null,
  started_at_login: false,
  get_log_folder: null, // no log file of the program's own, as on Linux
};
const LOG_FOLDER = 'C:\\Users\\小樱\\AppData\\Local\\app.murra.danmaku\\logs';

/**
 * The shell's browser source, as far as the page sees it: the state it
 * answers, a new link on request (each one new), and a port that another
 * program holds.
 */
function browserSourceShell({ takenPort = null } = {}) {
  let made = 0;
  let taken = takenPort;
  const source = { enabled: false, port: 27270, token: null, listening: false, sources: 0, error: null };
  const newToken = () => String(++made).padStart(32, 'a');
  const state = () => ({
    ...source,
    url: source.token ? `http://127.0.0.1:${source.port}/${source.token}/` : null,
  });
  return {
    source,
    state,
    /** The other program lets go of its port. */
    free: () => {
      taken = null;
    },
    answers: {
      set_browser_source: ({ enabled, port, token }) => {
        if (token) source.token = token;
        else if (enabled && !source.token) source.token = newToken();
        Object.assign(source, { enabled, port, listening: enabled && port !== taken });
        source.error = enabled && port === taken
          ? { reason: 'port-taken', message: `127.0.0.1:${port}: Address already in use` } : null;
        if (!source.listening) source.sources = 0;
        return state();
      },
      regenerate_browser_source_link: () => {
        source.token = newToken();
        source.sources = 0;
        return state();
      },
      get_browser_source: () => state(),
    },
  };
}

describe('the desktop settings of the control page', () => {
  const suite = controlPageSuite({ settings: MEMBER, answers: WORKING });
  const { open, read, until, argsOf, commands, stored, note, value, shown, called, later, ...views } = suite;
  const openMoreSettings = () => views.openMoreSettings('Alice');

  it('applies the stored settings at start and shows the answers by their controls', async () => {
    await open({
      settings: { ...MEMBER, laneMode: 'avoid-overlap', overlayMonitor: 'DP-2', hotkeyToggleOverlay: 'Ctrl+Alt+D', hideFromCapture: true },
      answers: {
        ...WORKING,
        set_hotkeys: (args) => ({
          toggle_overlay: args.toggle_overlay === 'Ctrl+Alt+D' ? { reason: 'taken', message: 'BadAccess' } : null,
          clear_overlay: null,
          stop_speaking: null,
        }),
      },
    });
    await called(() => commands().includes('show_main_window'));
    assert.deepEqual(argsOf('set_hotkeys'), [{ toggle_overlay: 'Ctrl+Alt+D', clear_overlay: null, stop_speaking: null }]);
    assert.deepEqual(argsOf('set_overlay_monitor'), [{ monitor: 'DP-2' }]);
    assert.deepEqual(argsOf('set_overlay_capture_hidden'), [{ hidden: true }]);
    // The problem shows on the way to the page that holds it.
    await until(`document.getElementById('open-more-settings').dataset.attention === 'true'`, 'the mark on "更多设置"');

    await openMoreSettings();
    assert.equal(await value('lane-mode'), 'avoid-overlap');
    assert.deepEqual(await note('hotkey-toggle-overlay'), ['Ctrl+Alt+D 已被其他程序占用，请换一个组合键', 'error']);
    assert.deepEqual(await note('hotkey-clear-overlay'), ['', null]);
    const monitorOptions = () => suite.page.$$eval('#overlay-monitor option', (options) => options.map((o) => [o.value, o.textContent]));
    await until(`document.getElementById('overlay-monitor').options.length === 4`, 'the monitor list');
    assert.deepEqual(await monitorOptions(), [
      ['', '默认（弹幕层现在所在的显示器）'],
      ['DP-1', 'DELL U2720Q — 3840×2160（主显示器）'],
      ['HDMI-1', 'HDMI-1 — 1920×1080'],
      ['DP-2', 'DP-2（未连接，暂用主显示器）'], // unplugged, and still the choice
    ]);
    assert.equal(await value('overlay-monitor'), 'DP-2');
    assert.deepEqual(await read(`[document.getElementById('hide-from-capture').checked, document.getElementById('hide-from-capture').disabled]`), [true, false]);

    // The chosen monitor comes back.
    await suite.shell.emitTo('main', 'monitors-changed', [...MONITORS, { id: 'DP-2', name: 'LG', x: 0, y: 2160, width: 2560, height: 1440, primary: false }]);
    assert.deepEqual((await monitorOptions()).at(-1), ['DP-2', 'LG — 2560×1440']);
    assert.equal(await value('overlay-monitor'), 'DP-2');

    await suite.page.selectOption('#overlay-monitor', 'HDMI-1');
    await suite.page.selectOption('#lane-mode', 'rotate');
    await suite.page.click('#hide-from-capture');
    await suite.page.click('#start-at-login');
    await called(() => argsOf('set_autostart').length === 1);
    assert.deepEqual(argsOf('set_overlay_monitor').at(-1), { monitor: 'HDMI-1' });
    assert.deepEqual(argsOf('set_overlay_capture_hidden').at(-1), { hidden: false });
    assert.deepEqual(argsOf('set_autostart'), [{ enabled: true }]);
    const record = await stored();
    assert.deepEqual([record.overlayMonitor, record.laneMode, record.hideFromCapture], ['HDMI-1', 'rotate', false]);
    assert.equal(Object.hasOwn(record, 'startAtLogin'), false); // the login entry is its own state
    const sent = suite.shell.sent.filter((s) => s.args.event === 'danmaku-settings').at(-1).args.payload;
    assert.equal(sent.laneMode, 'rotate');

    // Back, and a save of the first page tries the shortcuts again.
    await suite.page.click('#close-more-settings');
    assert.deepEqual(await shown(), ['settings-view']);
    await suite.page.click('#save-settings');
    await called(() => argsOf('set_hotkeys').length === 2);
    assert.deepEqual(argsOf('set_overlay_monitor').at(-1), { monitor: 'HDMI-1' });
    assert.deepEqual(suite.consoleErrors, []);
  });

  it('takes a shortcut from the keys pressed in its field', async () => {
    await open();
    await openMoreSettings();
    const lastHotkeys = () => argsOf('set_hotkeys').at(-1);
    const focused = () => read('document.activeElement.id');

    await suite.page.click('#hotkey-clear-overlay');
    // Our own shortcuts are let go, so that any combination reaches the field.
    await called(() => lastHotkeys().clear_overlay === null && argsOf('set_hotkeys').length === 2);
    assert.equal(await read(`document.getElementById('hotkey-clear-overlay').placeholder`), '请按下组合键…');
    await suite.page.keyboard.press('Shift+KeyD');
    assert.deepEqual(await note('hotkey-clear-overlay'), ['请同时按住 Ctrl、Alt 或 Super（Win）键', 'error']);
    await suite.page.keyboard.press('Control+Semicolon');
    assert.deepEqual(await note('hotkey-clear-overlay'), ['不支持这个按键，请换一个', 'error']);
    assert.equal((await stored()).hotkeyClearOverlay, null);

    await suite.page.keyboard.press('Control+Alt+KeyC');
    await called(() => lastHotkeys().clear_overlay === 'Ctrl+Alt+C');
    assert.deepEqual(lastHotkeys(), { toggle_overlay: null, clear_overlay: 'Ctrl+Alt+C', stop_speaking: null });
    assert.equal((await stored()).hotkeyClearOverlay, 'Ctrl+Alt+C');
    assert.equal(await value('hotkey-clear-overlay'), 'Ctrl+Alt+C');
    assert.notEqual(await focused(), 'hotkey-clear-overlay'); // done: the capture ended
    await until(`document.getElementById('hotkey-clear-overlay-note').textContent === ''`, 'the note to clear');

    // The same combination for the other action is refused; Escape gives up.
    await suite.page.click('#hotkey-toggle-overlay');
    await suite.page.keyboard.press('Control+Alt+KeyC');
    assert.deepEqual(await note('hotkey-toggle-overlay'), ['Ctrl+Alt+C 已用于另一个快捷键', 'error']);
    await suite.page.keyboard.press('Escape');
    assert.notEqual(await focused(), 'hotkey-toggle-overlay');
    assert.equal(await value('hotkey-toggle-overlay'), '');
    assert.equal(await read(`document.getElementById('hotkey-toggle-overlay').placeholder`), '如 Ctrl+Alt+D');
    await called(() => lastHotkeys().clear_overlay === 'Ctrl+Alt+C'); // held again
    assert.equal((await stored()).hotkeyToggleOverlay, null);

    // Tab still moves on from a field.
    await suite.page.focus('#hotkey-toggle-overlay');
    await suite.page.keyboard.press('Tab');
    assert.equal(await focused(), 'clear-hotkey-toggle-overlay');

    await suite.page.click('#clear-hotkey-clear-overlay');
    await called(() => lastHotkeys().clear_overlay === null && lastHotkeys().toggle_overlay === null);
    assert.equal((await stored()).hotkeyClearOverlay, null);
    assert.equal(await value('hotkey-clear-overlay'), '');
  });

  it('gives the reason where captures cannot be kept out, and undoes a login switch that failed', async () => {
    await open({
      answers: {
        ...WORKING,
        get_capture_exclusion: { supported: false, reason: X11_REASON },
        get_autostart: true,
        set_autostart: () => {
          throw new Error('权限不足');
        },
      },
    });
    await openMoreSettings();
    await until(`document.getElementById('hide-from-capture').disabled`, 'the capture switch to be disabled');
    assert.deepEqual(await note('hide-from-capture'), [X11_REASON, null]);
    await until(`document.getElementById('start-at-login').checked`, 'the login entry');

    await suite.page.click('#start-at-login');
    await until(`document.getElementById('start-at-login-note').textContent !== ''`, 'the failure');
    assert.deepEqual(argsOf('set_autostart'), [{ enabled: false }]);
    assert.deepEqual(await note('start-at-login'), ['无法更改登录时启动：权限不足', 'error']);
    assert.equal(await read(`document.getElementById('start-at-login').checked`), true);
  });

  it('says where the shortcuts act when that is not everywhere, and follows the shell', async () => {
    const reason = '在 Wayland 会话中，快捷键只在 X11 窗口获得焦点时有效（经 Xwayland 运行的游戏通常是）';
    const shown = () => read(`(() => {
      const note = document.getElementById('hotkey-reach-note');
      return [note.textContent, getComputedStyle(note).display !== 'none'];
    })()`);
    await open({ answers: { ...WORKING, get_hotkey_reach: { global: false, reason } } });
    await openMoreSettings();
    await until(`document.getElementById('hotkey-reach-note').textContent !== ''`, 'the note');
    assert.deepEqual(await shown(), [reason, true]);
    // The desktop's portal took the shortcuts over: they act everywhere now.
    await suite.shell.emitTo('main', 'hotkey-reach-changed', { global: true, reason: null });
    await until(`document.getElementById('hotkey-reach-note').textContent === ''`, 'the note to go');
    assert.deepEqual(await shown(), ['', false]);
  });

  it('shows the log folder only where the program keeps a log, and says when it cannot be opened', async () => {
    await open();
    await openMoreSettings();
    await called(() => commands().includes('get_log_folder'));
    await later(50);
    assert.equal(await read(`getComputedStyle(document.getElementById('log-folder-field')).display`), 'none');
    // Shortcuts that act everywhere need no word.
    assert.equal(await read(`getComputedStyle(document.getElementById('hotkey-reach-note')).display`), 'none');
    await suite.page.click('#close-more-settings');

    let opened = 0;
    Object.assign(suite.shell.answers, {
      get_log_folder: LOG_FOLDER,
      open_log_folder: () => {
        opened += 1;
        if (opened > 1) throw new Error('Explorer did not open the folder');
        return null;
      },
    });
    await openMoreSettings();
    await until(`!document.getElementById('log-folder-field').hidden`, 'the log folder row');
    assert.equal(await read(`document.querySelector('#log-folder-field').innerText.replace(/\\s+/g, ' ').trim()`), '诊断日志 打开日志文件夹');
    assert.equal(await read(`document.getElementById('open-log-folder').title`), LOG_FOLDER);
    await suite.page.click('#open-log-folder');
    await called(() => opened === 1);
    assert.deepEqual(await note('open-log-folder'), ['', null]);
    await suite.page.click('#open-log-folder');
    await until(`document.getElementById('open-log-folder-note').textContent !== ''`, 'the failure');
    assert.deepEqual(await note('open-log-folder'), ['无法打开日志文件夹：Explorer did not open the folder', 'error']);
  });

  it('serves the overlay to OBS from the group "直播": switch, port, link and the sources connected', async () => {
    const fake = browserSourceShell({ takenPort: 8080 });
    await open({ answers: { ...WORKING, ...fake.answers } });
    await called(() => argsOf('set_browser_source').length === 1);
    // Off, as a record without the setting is: nothing listens, nothing shows.
    assert.deepEqual(argsOf('set_browser_source'), [{ enabled: false, port: 27270, token: null }]);
    await openMoreSettings();
    assert.equal(await read(`document.getElementById('browser-source').checked`), false);
    assert.equal(await read(`getComputedStyle(document.getElementById('browser-source-fields')).display`), 'none');

    await suite.page.click('#browser-source');
    await until(`document.getElementById('browser-source-url').value !== ''`, 'the link');
    const first = `http://127.0.0.1:27270/${'a'.repeat(31)}1/`;
    assert.equal(await value('browser-source-url'), first);
    assert.equal(await value('browser-source-port'), '27270');
    assert.equal(await read(`document.getElementById('browser-source-count').textContent`), '还没有浏览器源连接');
    assert.match((await note('browser-source-url'))[0], /场景激活时刷新浏览器/);
    // The link the shell made is the record's, so OBS keeps its URL.
    assert.equal((await stored()).browserSourceToken, `${'a'.repeat(31)}1`);
    assert.equal((await stored()).browserSource, true);

    fake.source.sources = 2;
    await suite.shell.emitTo('main', 'browser-source-changed', fake.state());
    await until(`document.getElementById('browser-source-count').textContent === '已连接 2 个浏览器源'`, 'the count');

    // A port that is no port is not taken; a taken one is reported with its number.
    await suite.page.fill('#browser-source-port', '80');
    await suite.page.press('#browser-source-port', 'Enter');
    await suite.page.dispatchEvent('#browser-source-port', 'change');
    assert.deepEqual(await note('browser-source-port'), ['端口应为 1024 到 65535 之间的整数', 'error']);
    assert.equal(argsOf('set_browser_source').length, 2);
    await suite.page.fill('#browser-source-port', '8080');
    await suite.page.dispatchEvent('#browser-source-port', 'change');
    await until(`document.getElementById('browser-source-note').textContent !== ''`, 'the taken port');
    assert.deepEqual(await note('browser-source'), ['端口 8080 已被其他程序占用，请换一个端口，或关闭占用它的程序', 'error']);
    assert.deepEqual(await note('browser-source-port'), ['', null]);
    assert.deepEqual(argsOf('set_browser_source').at(-1), { enabled: true, port: 8080, token: `${'a'.repeat(31)}1` });
    // The port is asked for again while the source is on: once it is free, it is had.
    fake.free();
    await until(`document.getElementById('browser-source-note').textContent === ''`, 'the port to be had');
    assert.equal((await stored()).browserSourcePort, 8080);
    await suite.page.fill('#browser-source-port', '27271');
    await suite.page.dispatchEvent('#browser-source-port', 'change');
    await called(() => argsOf('set_browser_source').at(-1).port === 27271);
    assert.equal((await stored()).browserSourcePort, 27271);

    await suite.page.click('#regenerate-browser-source-url');
    await until(`document.getElementById('browser-source-url').value.endsWith('a2/')`, 'the new link');
    assert.equal((await stored()).browserSourceToken, `${'a'.repeat(31)}2`);
    assert.equal(await read(`document.getElementById('browser-source-count').textContent`), '还没有浏览器源连接');

    await suite.page.click('#browser-source');
    await called(() => argsOf('set_browser_source').at(-1).enabled === false);
    assert.equal(await read(`getComputedStyle(document.getElementById('browser-source-fields')).display`), 'none');
    assert.deepEqual(await note('browser-source'), ['', null]);
    assert.deepEqual(suite.consoleErrors, []);
  });

  it('works on a shell without the desktop commands, which it leaves disabled', async () => {
    await open({ settings: { ...MEMBER, hotkeyToggleOverlay: 'Ctrl+Alt+D' }, answers: {} });
    await called(() => commands().includes('show_main_window'));
    await openMoreSettings();
    await until(`document.getElementById('hotkey-toggle-overlay').disabled`, 'the shortcut fields to be disabled');
    await until(`document.getElementById('speak-messages').disabled`, 'the speech switch to be disabled');
    const disabled = await read(`['hotkey-toggle-overlay', 'clear-hotkey-clear-overlay', 'hotkey-stop-speaking', 'overlay-monitor', 'hide-from-capture',
      'browser-source', 'speak-messages', 'start-at-login'].map((id) => document.getElementById(id).disabled)`);
    assert.deepEqual(disabled, [true, true, true, true, true, true, true, true]);
    assert.deepEqual(await note('hotkey-toggle-overlay'), ['当前版本的程序不支持这项设置', null]);
    // Nothing said of where they act: the rows are as they always were.
    assert.equal(await read(`getComputedStyle(document.getElementById('hotkey-reach-note')).display`), 'none');
    assert.equal(await read(`document.getElementById('open-more-settings').dataset.attention`), 'false');
    await suite.page.selectOption('#lane-mode', 'avoid-overlap'); // the pages' own setting still works
    assert.equal((await stored()).laneMode, 'avoid-overlap');
    assert.deepEqual(suite.consoleErrors, []);
  });

  for (const [atLogin, showsWindow] of [[true, false], [false, true]]) {
    it(`${showsWindow ? 'shows' : 'does not show'} the control window when ${atLogin ? '' : 'not '}started at login`, async () => {
      await open({ settings: {}, answers: { ...WORKING, started_at_login: atLogin } });
      await called(() => commands().includes('started_at_login'));
      await until(`document.getElementById('connection-status').textContent !== '登录中'`, 'the member list');
      await later(200); // well past the 50 ms after which the window is shown
      assert.equal(commands().includes('show_main_window'), showsWindow);
    });
  }

  describe('the shortcuts pressed', () => {
    const overlayCommands = () => suite.shell.commands.filter((c) => c.label === 'main' && c.cmd.endsWith('_danmaku_overlay')).map((c) => c.cmd);
    const hotkey = (action) => suite.shell.emitTo('main', 'hotkey', { action });

    it('hide and show the overlay on top of what tracking wants', async () => {
      await suite.service.setPresence('m1', 'c-a', 'Lobby');
      await open();
      await until(`document.getElementById('settings-status').textContent === '接收中'`, 'the stream');
      await called(() => suite.shell.listens('main', 'hotkey'));
      assert.equal(overlayCommands().at(-1), 'show_danmaku_overlay');

      await hotkey('toggle_overlay');
      await called(() => overlayCommands().at(-1) === 'hide_danmaku_overlay');
      await hotkey('toggle_overlay');
      await called(() => overlayCommands().at(-1) === 'show_danmaku_overlay');

      // Hidden by the shortcut, it stays hidden when tracking finds a channel again.
      await hotkey('toggle_overlay');
      await suite.service.setPresence('m1', '');
      await until(`document.getElementById('settings-status').textContent === '等待频道'`, 'the member to leave voice');
      await suite.service.setPresence('m1', 'c-b', 'Stage');
      await until(`document.getElementById('settings-status').textContent === '接收中'`, 'the new stream');
      const count = overlayCommands().length;
      assert.equal(overlayCommands().at(-1), 'hide_danmaku_overlay');
      assert.ok(!overlayCommands().slice(-3).includes('show_danmaku_overlay'));
      await hotkey('toggle_overlay');
      await called(() => overlayCommands().length === count + 1);
      assert.equal(overlayCommands().at(-1), 'show_danmaku_overlay');

      // Outside voice the shortcut changes nothing that shows.
      await suite.service.setPresence('m1', '');
      await until(`document.getElementById('settings-status').textContent === '等待频道'`, 'the member to leave voice');
      await hotkey('toggle_overlay');
      await hotkey('toggle_overlay');
      await later(100);
      assert.equal(overlayCommands().at(-1), 'hide_danmaku_overlay');
    });

    it('clear every line in flight from the overlay', async () => {
      await open();
      const overlay = await suite.context.newPage();
      await overlay.goto(`${suite.server.origin}/danmaku.html`);
      await called(() => suite.shell.listens('danmaku', 'danmaku-clear') && suite.shell.listens('main', 'hotkey'));
      for (const content of ['a', 'b']) await suite.shell.emitTo('danmaku', 'danmaku-message', { content });
      const lines = () => overlay.$$eval('.danmaku-item', (items) => items.map((item) => item.textContent));
      assert.deepEqual(await lines(), ['a', 'b']);
      await hotkey('clear_overlay');
      await waitFor(async () => (await lines()).length === 0, { what: 'the overlay to be cleared' });
    });
  });
});
