import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { controlPageSuite } from './lib/control_page.js';

const MEMBER = { memberId: 'm1', memberName: 'Alice' };
const VOICES = [
  { id: 'en-us', name: 'English (America)', language: 'en-US' },
  { id: 'cmn', name: 'Chinese (Mandarin)', language: 'cmn' },
  { id: 'mb-en1', name: 'mb-en1', language: '' },
];
const MISSING = '未找到语音服务：请安装 speech-dispatcher 与 speech-dispatcher-espeak-ng';
const SPEECH_COMMANDS = ['list_voices', 'speak', 'stop_speaking'];

// A shell whose speech works: each speak gives the next id.
function speakingShell() {
  let nextId = 1;
  return {
    set_hotkeys: () => ({ toggle_overlay: null, clear_overlay: null, stop_speaking: null }),
    list_voices: VOICES,
    speak: () => ({ id: nextId++ }),
    stop_speaking: null,
  };
}

describe('reading chat aloud from the control page', () => {
  const suite = controlPageSuite({ settings: MEMBER, answers: {} });
  const { open, read, until, argsOf, commands, stored, note, value, called, later } = suite;
  const openMoreSettings = () => suite.openMoreSettings('Alice');
  const speechCalls = () => commands().filter((cmd) => SPEECH_COMMANDS.includes(cmd));
  const overlayLines = () => suite.shell.sent.filter((s) => s.args.event === 'danmaku-message').length;
  const receiving = () => until(`document.getElementById('settings-status').textContent === '接收中'`, 'the stream');

  it('loads no speech until asked, lists the voices when the user looks for one, and previews and saves the form', async () => {
    await suite.service.setPresence('m1', 'c-a', 'Lobby');
    await open({ answers: speakingShell() });
    await receiving();
    await suite.service.push('c-a', { content: '没人读我', authorName: 'Bob' });
    await called(() => overlayLines() === 1, 'the line on the overlay');
    await later(100);
    assert.deepEqual(speechCalls(), []); // off: not even the voices are listed

    // Opening "更多设置" with speech off loads nothing (stopping what was
    // never said only asks whether the program has speech); looking at the
    // voices does.
    await openMoreSettings();
    assert.deepEqual(await note('speech-voice'), ['开启朗读或点开声音列表时列出已安装的声音', null]);
    await later(100);
    assert.deepEqual(speechCalls(), ['stop_speaking']);
    await suite.page.focus('#speech-voice');
    await until(`document.getElementById('speech-voice').options.length === 4`, 'the voices');
    const options = await suite.page.$$eval('#speech-voice option', (all) => all.map((o) => [o.value, o.textContent]));
    assert.deepEqual(options, [
      ['', '自动（中文）'],
      ['en-us', 'English (America) (en-US)'],
      ['cmn', 'Chinese (Mandarin) (cmn)'],
      ['mb-en1', 'mb-en1'],
    ]);
    assert.deepEqual(await note('speech-voice'), ['自动选用 Chinese (Mandarin) (cmn)', null]);
    assert.equal(await read(`document.getElementById('speak-messages').checked`), false);
    assert.deepEqual([await value('speech-max-length'), await value('speech-queue-limit')], ['60', '5']);

    // Heard with the form as it stands, the switch still off.
    await suite.page.click('#preview-speech');
    await called(() => argsOf('speak').length === 1);
    assert.deepEqual(argsOf('speak')[0], { text: '这是一条弹幕朗读示例', voice: 'cmn', rate: 1, volume: 1 });
    await suite.page.selectOption('#speech-voice', 'en-us');
    await suite.page.fill('#speech-rate', '1.5');
    await suite.page.fill('#speech-volume', '40');
    assert.equal(await read(`document.getElementById('speech-volume-value').textContent`), '40%');
    await suite.page.click('#preview-speech');
    await called(() => argsOf('speak').length === 2);
    // The first sample is silenced before the second is spoken.
    assert.deepEqual(commands().slice(-2), ['stop_speaking', 'speak']);
    assert.deepEqual(argsOf('speak')[1], { text: '这是一条弹幕朗读示例', voice: 'en-us', rate: 1.5, volume: 0.4 });

    await suite.page.click('#speak-messages');
    await suite.page.selectOption('#speech-template', '{content}');
    await suite.page.fill('#speech-max-length', '1000');
    await suite.page.dispatchEvent('#speech-max-length', 'change');
    assert.equal(await value('speech-max-length'), '500');
    assert.deepEqual(await note('speech-template'), ['例：晚上好', null]);
    const record = await stored();
    assert.deepEqual(
      [record.speakMessages, record.speechVoice, record.speechRate, record.speechVolume, record.speechTemplate, record.speechMaxLength],
      [true, 'en-us', 1.5, 0.4, '{content}', 500],
    );

    // A third shortcut beside the other two; one combination does one thing.
    await suite.page.click('#hotkey-stop-speaking');
    await suite.page.keyboard.press('Control+Alt+KeyS');
    await called(() => argsOf('set_hotkeys').at(-1).stop_speaking === 'Ctrl+Alt+S');
    assert.deepEqual(argsOf('set_hotkeys').at(-1), { toggle_overlay: null, clear_overlay: null, stop_speaking: 'Ctrl+Alt+S' });
    assert.equal((await stored()).hotkeyStopSpeaking, 'Ctrl+Alt+S');
    await suite.page.click('#hotkey-clear-overlay');
    await suite.page.keyboard.press('Control+Alt+KeyS');
    assert.deepEqual(await note('hotkey-clear-overlay'), ['Ctrl+Alt+S 已用于另一个快捷键', 'error']);
    assert.deepEqual(suite.consoleErrors, []);
  });

  it('reads the channel’s lines one at a time while the overlay shows, and stops when told', async () => {
    await suite.service.setPresence('m1', 'c-a', 'Lobby');
    await open({
      settings: { ...MEMBER, speakMessages: true, speechQueueLimit: 1, hotkeyStopSpeaking: 'Ctrl+Alt+S' },
      answers: speakingShell(),
    });
    await called(() => argsOf('set_hotkeys').length === 1);
    assert.deepEqual(argsOf('set_hotkeys'), [{ toggle_overlay: null, clear_overlay: null, stop_speaking: 'Ctrl+Alt+S' }]);
    await receiving();
    await called(() => suite.shell.listens('main', 'speech-ended') && suite.shell.listens('main', 'hotkey'));
    await suite.service.pushMany('c-a', [
      { content: '大家好 666666', authorName: '小明' },
      { content: '第二条', authorName: '阿狸' },
      { content: '排不上了', authorName: 'Bob' },
    ]);
    await called(() => overlayLines() === 3, 'the lines on the overlay');
    await called(() => argsOf('speak').length === 1);
    assert.deepEqual(argsOf('speak')[0], { text: '小明说：大家好 6', voice: 'cmn', rate: 1, volume: 1 });

    await suite.shell.emitTo('main', 'speech-ended', { id: 7, completed: true }); // not ours
    await later(50);
    assert.equal(argsOf('speak').length, 1);
    await suite.shell.emitTo('main', 'speech-ended', { id: 1, completed: true });
    await called(() => argsOf('speak').length === 2);
    assert.equal(argsOf('speak')[1].text, '阿狸说：第二条');

    await openMoreSettings();
    await until(`document.getElementById('speech-skipped').textContent === '已跳过 1 条'`, 'the skipped line');
    await suite.shell.emitTo('main', 'hotkey', { action: 'stop_speaking' });
    await called(() => commands().at(-1) === 'stop_speaking');
    await until(`document.getElementById('speech-skipped').textContent === '已跳过 0 条'`, 'the count to start again');
    await suite.shell.emitTo('main', 'speech-ended', { id: 2, completed: false });

    // Hidden by its shortcut, the overlay's lines are not read either.
    await suite.shell.emitTo('main', 'hotkey', { action: 'toggle_overlay' });
    await suite.service.push('c-a', { content: '看不见' });
    await called(() => overlayLines() === 4, 'the line sent to the hidden overlay');
    await later(100);
    assert.equal(argsOf('speak').length, 2);
    assert.deepEqual(suite.consoleErrors, []);
  });

  const missing = [
    // Listed at start (speech is on) and again when "更多设置" opens: each failure is logged.
    ['the platform has no speech', { list_voices: () => { throw new Error(MISSING); } }, MISSING, 2],
    ['the program has no speech', {}, '此版本不支持朗读', 0],
  ];
  for (const [name, answers, reason, errors] of missing) {
    it(`disables the group and says why where ${name}`, async () => {
      await open({ settings: { ...MEMBER, speakMessages: true }, answers });
      await openMoreSettings();
      await until(`document.getElementById('speak-messages').disabled`, 'the switch to be disabled');
      assert.deepEqual(await note('speak-messages'), [reason, null]);
      const disabled = await read(`['speech-voice', 'preview-speech', 'speech-rate', 'speech-volume', 'speech-template',
        'speech-max-length', 'speech-queue-limit'].map((id) => document.getElementById(id).disabled)`);
      assert.deepEqual(disabled, [true, true, true, true, true, true, true]);
      assert.equal(await read(`document.getElementById('speak-messages').checked`), true); // still the record's
      assert.equal(suite.consoleErrors.length, errors);
    });
  }
});
