// Pictures of the control window, to compare with its design: the identity
// view with members, the settings view, its page "更多设置" (in Chromium
// only: its shell answers are made up there; the group "朗读" with voices
// and without speech) and the close dialog, once in
// Debian's Chromium and once in the real program on a virtual desktop with a
// compositor (so the rounded, transparent corners show); and the overlay's
// lines over white with each outline, in both.
//
//   node tests/look/control_window.js [BUILD]      pictures go to BUILD/look/

import { access, mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';

import { launchBrowser } from '../browser/lib/browser.js';
import { startPagesServer } from '../browser/lib/pages_server.js';
import { startService } from '../browser/lib/service.js';
import { ShellShim } from '../browser/lib/shell_shim.js';
import { buildServiceSkipReason, startBuildService } from '../desktop/lib/build_service.js';
import { startDesktop } from '../desktop/lib/desktop.js';
import { startProgram } from '../desktop/lib/program.js';
import { around, savePicture, steadyPicture } from '../desktop/lib/pictures.js';
import { run, stopAll, waitFor } from '../desktop/lib/processes.js';
import { backdrop, click, waitForViewable, waitForWindow, windowInfo } from '../desktop/lib/x11.js';

const build = resolve(process.argv[2] ?? 'build');
process.env.MURRA_PROGRAM ??= join(build, 'murra-danmaku');
process.env.MURRA_PAGES_TOOL ??= join(build, 'murra-pages');
const out = join(build, 'look');
await mkdir(out, { recursive: true });

const NAMES = ['小明', 'Alice', '', '夜猫子', 'Zoë', '一个名字非常非常非常长的成员，长到一行放不下', '阿狸', 'Bob'];
const MEMBERS = NAMES.map((name, i) => ({
  murraUserId: `8${String(1000 + i)}`,
  displayName: name,
  nickname: i === 2 ? '无名' : '',
  username: `user${i}`,
}));
const written = [];

// A desktop with two monitors, where another program holds Ctrl+Alt+D and
// captures cannot be kept out (as on X11).
const LOOK_ANSWERS = {
  list_monitors: [
    { id: 'DP-1', name: 'DELL U2720Q', x: 0, y: 0, width: 3840, height: 2160, primary: true },
    { id: 'HDMI-1', name: 'HDMI-1', x: 3840, y: 0, width: 1920, height: 1080, primary: false },
  ],
  set_hotkeys: (args) => ({
    toggle_overlay: args.toggle_overlay === 'Ctrl+Alt+D' ? { reason: 'taken', message: 'BadAccess' } : null,
    clear_overlay: null,
    stop_speaking: null,
  }),
  set_overlay_monitor: null,
  set_overlay_capture_hidden: null,
  get_capture_exclusion: { supported: false, reason: 'X11 桌面无法把窗口排除在截图、录屏和屏幕共享之外' },
  get_autostart: true,
  set_autostart: null,
  started_at_login: false,
  list_font_families: ['Noto Sans CJK SC', 'Noto Serif CJK SC', 'AR PL UKai CN', 'WenQuanYi Zen Hei'],
  // The browser source on, with two scenes' sources connected.
  set_browser_source: (args) => sourceState(args),
  get_browser_source: () => sourceState(),
  list_voices: [
    { id: 'en-us', name: 'English (America)', language: 'en-US' },
    { id: 'cmn', name: 'Chinese (Mandarin)', language: 'cmn' },
    { id: 'yue', name: 'Chinese (Cantonese)', language: 'yue' },
  ],
  speak: () => ({ id: 1 }),
  stop_speaking: null,
};

function sourceState({ enabled = true, port = 27270 } = {}) {
  const token = '3f9c2a7be41d08c65a1e9f03b7d24c81';
  return { enabled, port, token, url: `http://127.0.0.1:${port}/${token}/`, listening: enabled, sources: enabled ? 2 : 0, error: null };
}
// Lines over a white screen, where white text needs its outline.
const OUTLINE_LINES = [
  { content: '雪地里的白字也看得清', authorName: '小樱' },
  { content: 'white text over a white sky ☁️', authorName: 'Alice' },
  { content: '描边 outline 😀 ！？', authorName: 'Bob' },
];
// Holds every line still, a little way into its flight.
const HOLD_LINES = `(() => {
  for (const item of document.querySelectorAll('.danmaku-item')) {
    const [flight] = item.getAnimations();
    flight.pause();
    flight.currentTime = 6000;
  }
  return true;
})()`;

async function inChromium() {
  const service = await startService();
  const server = await startPagesServer({ apiBase: service.base });
  const browser = await launchBrowser();
  try {
    await service.setMembers(MEMBERS);
    await service.setPresence(MEMBERS[1].murraUserId, 'c-1', '开黑语音');
    const context = await browser.newContext({ viewport: { width: 660, height: 600 } });
    const shell = new ShellShim();
    Object.assign(shell.answers, LOOK_ANSWERS);
    await shell.attach(context);
    const page = await context.newPage();
    await page.goto(`${server.origin}/index.html`);
    await page.waitForSelector('.member-item');
    await page.hover('.member-item >> nth=3');
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-identity.png');
    await page.click('.member-item >> nth=1');
    await page.waitForFunction(() => document.getElementById('settings-status').textContent === '接收中');
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-settings.png');
    await page.fill('#blocked-words', '剧透, /第\\d+集/i, /代练(/');
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-settings-pattern.png');
    await page.fill('#blocked-words', '');
    await page.click('#open-more-settings');
    await page.selectOption('#text-outline', 'thin');
    await page.selectOption('#font-weight', '600');
    await page.fill('#font-family', 'Noto Serif CJK SC');
    await page.press('#font-family', 'Enter');
    await page.selectOption('#area-anchor', 'bottom');
    await page.selectOption('#lane-mode', 'avoid-overlap');
    await page.waitForFunction(() => document.getElementById('overlay-monitor').options.length > 2);
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-look.png');
    await page.fill('#blocked-authors', 'SpamBot，广告机');
    await page.press('#blocked-authors', 'Enter');
    await page.evaluate(() => document.getElementById('filter-group-title').scrollIntoView());
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-filters.png');
    await page.click('#hotkey-toggle-overlay');
    await page.keyboard.press('Control+Alt+KeyD');
    await page.waitForFunction(() => document.getElementById('hotkey-toggle-overlay-note').dataset.tone === 'error');
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings.png');
    await page.click('#hotkey-clear-overlay');
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-capture.png');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await page.click('#browser-source');
    await page.waitForFunction(() => document.getElementById('browser-source-url').value !== '');
    await page.evaluate(() => document.getElementById('stream-group-title').scrollIntoView());
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-stream.png');
    await page.click('#speak-messages');
    await page.fill('#speech-rate', '1.3');
    await page.waitForFunction(() => document.getElementById('speech-voice').options.length > 1);
    await page.evaluate(() => document.getElementById('speech-group-title').scrollIntoView());
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-speech.png');
    await page.evaluate(() => document.getElementById('speech-queue-limit-note').scrollIntoView({ block: 'end' }));
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-speech-limits.png');
    await page.click('#close-more-settings');
    // A desktop without its speech service: the group says what to install.
    Object.assign(shell.answers, {
      list_voices: () => {
        throw new Error('未找到语音服务：请安装 speech-dispatcher 与 speech-dispatcher-espeak-ng');
      },
    });
    await page.click('#open-more-settings');
    await page.waitForFunction(() => document.getElementById('speak-messages').disabled);
    await page.evaluate(() => document.getElementById('speech-group-title').scrollIntoView());
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-speech-missing.png');
    await page.click('#close-more-settings');
    // As on Windows, where the program keeps a log file.
    Object.assign(shell.answers, {
      get_capture_exclusion: { supported: true, reason: null },
      get_log_folder: 'C:\\Users\\Sakura\\AppData\\Local\\app.murra.danmaku\\logs',
    });
    await page.click('#open-more-settings');
    await page.waitForFunction(() => !document.getElementById('log-folder-field').hidden);
    await page.evaluate(() => document.querySelector('.more-settings-grid').scrollTo(0, 10000));
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-more-settings-log.png');
    await page.click('#close-more-settings');
    await page.evaluate(() => window.__murraDeliver('close-requested', null));
    await shoot((file) => page.screenshot({ path: file, omitBackground: true }), 'chromium-dialog.png');
    await outlinesInChromium(context, shell, server);
  } finally {
    await browser.close();
    await server.stop();
    await service.stop();
  }
}

// The overlay over white (the page's own background under a transparent
// overlay), once for each outline.
async function outlinesInChromium(context, shell, server) {
  const overlay = await context.newPage();
  await overlay.setViewportSize({ width: 900, height: 300 });
  await overlay.goto(`${server.origin}/danmaku.html`);
  for (const message of OUTLINE_LINES) await shell.emitTo('danmaku', 'danmaku-message', message);
  await overlay.evaluate(HOLD_LINES);
  for (const textOutline of ['none', 'thin', 'thick']) {
    await shell.emitTo('danmaku', 'danmaku-settings', { density: 6, textOutline });
    await shoot((file) => overlay.screenshot({ path: file, clip: { x: 0, y: 0, width: 900, height: 160 } }), `chromium-outline-${textOutline}.png`);
  }
  await overlay.close();
}

async function programSkipReason() {
  try {
    await access(process.env.MURRA_PROGRAM);
  } catch {
    return `${process.env.MURRA_PROGRAM} is not built`;
  }
  return buildServiceSkipReason();
}

async function inProgram() {
  const reason = await programSkipReason();
  if (reason) {
    console.log(`No pictures of the program: ${reason}.`);
    return;
  }
  const service = await startBuildService();
  const desktop = await startDesktop();
  try {
    await service.setMembers(MEMBERS);
    await service.setPresence(MEMBERS[1].murraUserId, 'c-1', '开黑语音');
    const program = await startProgram(desktop);
    const page = await program.inspect('murra://app/index.html');
    const id = await waitForWindow(desktop, '^MURRA Danmaku$');
    await waitForViewable(desktop, id);
    await waitFor(() => page.evaluate(`document.querySelectorAll('.member-item').length > 0`), { what: 'the member rows' });
    const rect = around(desktop, await windowInfo(desktop, id));
    let last = null;
    const settle = async () => {
      last = await steadyPicture(desktop, rect, { unlike: last });
    };
    const frame = (file) => savePicture(desktop, file, rect);
    await settle();
    await shoot(frame, 'program-identity.png');

    const row = await page.evaluate(`(() => {
      const box = document.querySelectorAll('.member-item')[1].getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    })()`);
    const { x, y } = await windowInfo(desktop, id);
    await click(desktop, x + row.x, y + row.y); // a person's click
    await waitFor(() => page.evaluate(`document.getElementById('settings-status').textContent === '接收中'`), { what: 'tracking' });
    // The overlay is up now; keep it out of these pictures.
    await page.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "hide_danmaku_overlay" })');
    await settle();
    await shoot(frame, 'program-settings.png');

    const centre = (selector) => page.evaluate(`(() => {
      const box = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    })()`);
    const more = await centre('#open-more-settings');
    await click(desktop, x + more.x, y + more.y);
    await waitFor(() => page.evaluate(`!document.getElementById('more-settings-view').hidden`), { what: 'the second settings page' });
    await settle();
    await shoot(frame, 'program-more-settings.png');
    const back = await centre('#close-more-settings');
    await click(desktop, x + back.x, y + back.y);
    await waitFor(() => page.evaluate(`!document.getElementById('settings-view').hidden`), { what: 'the settings view' });

    await run('wmctrl', ['-i', '-c', id], { env: desktop.env }); // as Alt+F4
    await waitForViewable(desktop, id, false);
    await page.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_main_window" })');
    await waitForViewable(desktop, id);
    await settle();
    await shoot(frame, 'program-dialog.png');
    await outlinesInProgram(desktop, program, page);
    page.close();
  } finally {
    await stopAll();
    await service.stop();
    await desktop.stop();
  }
}

// The program's overlay over a white window, once for each outline.
async function outlinesInProgram(desktop, program, control) {
  await backdrop(desktop, 'white');
  const emit = (event, payload) =>
    control.evaluate(`import('/assets/bridge.js').then((bridge) => bridge.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)}))`);
  await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "hide_main_window" })');
  await control.evaluate('webkit.messageHandlers.murra.postMessage({ cmd: "show_danmaku_overlay" })');
  await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
  const overlay = await program.inspect('murra://app/danmaku.html');
  await overlay.evaluate(`(document.querySelectorAll('.danmaku-item').forEach((node) => node.remove()), true)`);
  await emit('danmaku-settings', { density: 12 });
  for (const message of OUTLINE_LINES) await emit('danmaku-message', message);
  await waitFor(() => overlay.evaluate(`document.querySelectorAll('.danmaku-item').length === ${OUTLINE_LINES.length}`), { what: 'the lines' });
  await overlay.evaluate(HOLD_LINES);
  const rect = { x: 0, y: 0, width: desktop.width, height: 240 };
  let last = null;
  for (const textOutline of ['none', 'thin', 'thick']) {
    await emit('danmaku-settings', { density: 12, textOutline });
    last = await steadyPicture(desktop, rect, { unlike: last });
    await shoot((file) => savePicture(desktop, file, rect), `program-outline-${textOutline}.png`);
  }
  overlay.close();
}

async function shoot(take, name) {
  const file = join(out, name);
  await take(file);
  written.push(file);
}

await inChromium();
await inProgram();
console.log(written.join('\n'));
