import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { waitFor } from '../desktop/lib/processes.js';
import { controlPageSuite } from './lib/control_page.js';

const MEMBER = { memberId: 'm1', memberName: 'Alice' };
const FAMILIES = ['Noto Serif CJK SC', 'AR PL UMing CN', 'Noto Sans CJK SC', 'Noto Serif CJK SC'];

describe('the look and filter rows of "更多设置"', () => {
  const suite = controlPageSuite({ settings: MEMBER, answers: { list_font_families: FAMILIES } });
  const { open, read, until, stored, note, value, ...views } = suite;
  const openMoreSettings = () => views.openMoreSettings('Alice');
  const lastBroadcast = () => suite.shell.sent.filter((s) => s.args.event === 'danmaku-settings').at(-1).args.payload;
  const type = async (id, text) => {
    await suite.page.fill(`#${id}`, text);
    await suite.page.press(`#${id}`, 'Enter'); // a finished change
  };

  it('groups the rows into the look of the lines, what is filtered, the stream, reading aloud, and the program', async () => {
    await open();
    await openMoreSettings();
    const groups = await read(`[...document.querySelectorAll('#more-settings-view .settings-group')].map((group) => [
      group.querySelector('.group-title').textContent,
      [...group.querySelectorAll('input, select')].map((control) => control.id),
    ])`);
    assert.deepEqual(groups, [
      ['弹幕外观', ['text-outline', 'font-weight', 'font-family', 'area-anchor', 'lane-mode', 'overlay-monitor']],
      ['弹幕过滤', ['blocked-authors']],
      ['直播', ['browser-source', 'browser-source-port', 'browser-source-url']],
      ['朗读', ['speak-messages', 'speech-voice', 'speech-rate', 'speech-volume', 'speech-template', 'speech-max-length', 'speech-queue-limit']],
      ['快捷键与程序', ['hotkey-toggle-overlay', 'hotkey-clear-overlay', 'hotkey-stop-speaking', 'hide-from-capture', 'start-at-login']],
    ]);
    // A record from before these settings shows their defaults.
    assert.deepEqual(
      await Promise.all(['text-outline', 'font-weight', 'font-family', 'area-anchor', 'blocked-authors'].map(value)),
      ['none', '800', '', 'top', ''],
    );
  });

  it('saves and broadcasts each change at once, and the overlay follows it', async () => {
    await open();
    const overlay = await suite.context.newPage();
    await overlay.goto(`${suite.server.origin}/danmaku.html`);
    await waitFor(() => suite.shell.listens('danmaku', 'danmaku-settings'), { what: 'the overlay to listen' });
    await openMoreSettings();

    await suite.page.selectOption('#text-outline', 'thick');
    await suite.page.selectOption('#font-weight', '600');
    await suite.page.selectOption('#area-anchor', 'bottom');
    await type('font-family', '  Noto Serif CJK SC ');
    await type('blocked-authors', ' SpamBot，广告机 ');
    const changed = { textOutline: 'thick', fontWeight: 600, areaAnchor: 'bottom', fontFamily: 'Noto Serif CJK SC', blockedAuthors: 'SpamBot，广告机' };
    const record = await stored();
    for (const [field, expected] of Object.entries(changed)) {
      assert.equal(record[field], expected, field);
      assert.equal(lastBroadcast()[field], expected, field);
    }
    assert.equal(await value('font-family'), 'Noto Serif CJK SC');
    assert.deepEqual(await note('blocked-authors'), ['已屏蔽 2 位用户；名字完全相同才屏蔽，英文字母不区分大小写', null]);
    assert.equal(await read(`document.getElementById('more-settings-status').textContent`), '已保存');

    const root = await overlay.evaluate(() => {
      const style = document.documentElement.style;
      return [document.documentElement.dataset.outline, ...['--danmaku-font-weight', '--danmaku-font-family', '--danmaku-area-top'].map((name) => style.getPropertyValue(name))];
    });
    assert.deepEqual(root, ['thick', '600', '"Noto Serif CJK SC", "Microsoft YaHei UI", "Segoe UI", system-ui, sans-serif',
      'calc(100vh - var(--danmaku-area-height))']);
    // The overlay drops the blocked sender's lines with its own copy of the settings.
    for (const message of [{ content: 'x', authorName: 'spambot' }, { content: 'y', authorName: 'Bob' }]) {
      await suite.shell.emitTo('danmaku', 'danmaku-message', message);
    }
    assert.deepEqual(await overlay.$$eval('.danmaku-item', (items) => items.map((item) => item.textContent)), ['Bob: y']);
    assert.deepEqual(suite.consoleErrors, []);
  });

  it('suggests the installed families, and says when a name is not among them', async () => {
    await open({ settings: { ...MEMBER, fontFamily: 'Comic "Sans"; x' } });
    await openMoreSettings();
    await until(`document.querySelectorAll('#font-family-options option').length === 3`, 'the suggestions');
    assert.deepEqual(await read(`[...document.querySelectorAll('#font-family-options option')].map((o) => o.value)`),
      ['AR PL UMing CN', 'Noto Sans CJK SC', 'Noto Serif CJK SC']);
    assert.equal(await value('font-family'), 'Comic "Sans"; x'); // a hostile name is only text here
    assert.deepEqual(await note('font-family'), ['没有在能显示中文的字体里找到“Comic "Sans"; x”，没有安装时仍用默认字体', null]);
    await type('font-family', 'Noto Sans CJK SC');
    assert.deepEqual(await note('font-family'), ['', null]);
    await type('font-family', '');
    assert.deepEqual(await note('font-family'), ['留空即默认字体', null]);
    assert.equal((await stored()).fontFamily, '');
  });

  it('keeps the font field usable where the shell cannot list fonts', async () => {
    await open({ answers: { list_font_families: () => { throw new Error('fontconfig is gone'); } } });
    await openMoreSettings();
    await until(`document.getElementById('font-family-note').textContent !== ''`, 'the failure');
    assert.deepEqual(await note('font-family'), ['无法列出已安装的字体：fontconfig is gone', 'error']);
    await suite.page.click('#close-more-settings');
    await suite.context.close();

    suite.context = await suite.newContext();
    await open({ answers: {} }); // an older program without the command
    await openMoreSettings();
    await until(`document.getElementById('font-family-note').textContent !== '留空即默认字体'`, 'the answer');
    assert.deepEqual(await note('font-family'), ['当前版本的程序不支持这项设置：无法列出已安装的字体，仍可输入字体名', null]);
    await type('font-family', '楷体');
    assert.equal((await stored()).fontFamily, '楷体');
    assert.deepEqual(suite.consoleErrors, []);
  });

  it('says under the blocked words which pattern cannot work, and only then takes room', async () => {
    await open();
    await until(`document.getElementById('selected-member-name').textContent === 'Alice'`, 'the restored member');
    const footerTop = () => read(`document.querySelector('.settings-footer').getBoundingClientRect().top`);
    const before = await footerTop();
    await suite.page.fill('#blocked-words', '剧透, /第\\d+集/i');
    assert.equal(await read(`document.getElementById('blocked-words-note').textContent`), '');
    assert.equal(await footerTop(), before);

    await suite.page.fill('#blocked-words', '剧透, /a(/, /.*/');
    const [text, tooltip] = await read(`['textContent', 'title'].map((name) => document.getElementById('blocked-words-note')[name])`);
    assert.match(text, /^2 处需要注意：“\/a\(\/” 不是有效的正则表达式（.+），已跳过；“\/\.\*\/” 会屏蔽所有弹幕，已跳过$/);
    assert.equal(tooltip, text.slice('2 处需要注意：'.length).replace('；“', '\n“'));
    // One line: the save button stays in the window.
    const footer = await read(`document.getElementById('save-settings').getBoundingClientRect().bottom`);
    assert.ok(footer <= 600 - 16, `the save button ends at ${footer}`);
    await suite.page.click('#save-settings');
    assert.equal((await stored()).blockedWords, '剧透, /a(/, /.*/'); // kept as typed; the filter skips the two

    await suite.page.fill('#blocked-words', '');
    assert.equal(await footerTop(), before);
  });

  it('drops a blocked sender’s messages in the control page before they are broadcast', async () => {
    await suite.service.setPresence('m1', 'c-a', 'Lobby');
    await open({ settings: { ...MEMBER, blockedAuthors: 'spambot', blockedWords: '/^广告/' } });
    await until(`document.getElementById('settings-status').textContent === '接收中'`, 'the stream');
    const messages = [
      { content: 'buy', authorName: 'SpamBot' },
      { content: '广告：代练', authorName: 'Bob' },
      { content: 'hello', authorName: 'Bob' },
      { content: 'no sender' },
    ];
    for (const message of messages) await suite.service.push('c-a', message);
    const sent = () => suite.shell.sent.filter((s) => s.args.event === 'danmaku-message').map((s) => s.args.payload.content);
    await waitFor(() => sent().length === 2, { what: 'the two messages that pass' });
    assert.deepEqual(sent(), ['hello', 'no sender']);
  });
});
