import { strict as assert } from 'node:assert';
import { afterEach, beforeEach, describe, it } from 'node:test';

import { DEFAULT_SETTINGS } from '../../pages/assets/settings.js';
import { SpeechQueue, automaticVoice, cutSpeechText, speechText } from '../../pages/assets/speech.js';
import { NO_SPEECH_IN_THIS_PROGRAM, SpeechPlayer } from '../../pages/assets/speech_player.js';

const codePoints = (text) => Array.from(text).length;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;

describe('what a message is read as', () => {
  const contentOnly = { ...DEFAULT_SETTINGS, speechTemplate: '{content}' };
  const cases = [
    ['the sender and the content', { content: '晚上好', authorName: '小明' }, DEFAULT_SETTINGS, '小明说：晚上好'],
    ['the content alone when asked', { content: '晚上好', authorName: '小明' }, contentOnly, '晚上好'],
    ['the content alone without a sender', { content: '晚上好' }, DEFAULT_SETTINGS, '晚上好'],
    ['the content alone for a blank sender', { content: '晚上好', authorName: ' \t' }, DEFAULT_SETTINGS, '晚上好'],
    // Braces in chat are text, never more of the template.
    ['braces as text', { content: 'hi {sender}', authorName: '{content}' }, DEFAULT_SETTINGS, '{content}说：hi {sender}'],
    ['a link as one word', { content: '看 https://example.com/a?b=1&c=%20 这个' }, DEFAULT_SETTINGS, '看 链接 这个'],
    ['a link right before Chinese', { content: '看这个HTTPS://x.cn/p很好玩' }, DEFAULT_SETTINGS, '看这个 链接 很好玩'],
    ['a bare www link', { content: 'www.bilibili.com/video 快来' }, DEFAULT_SETTINGS, '链接 快来'],
    ['other addresses as they are', { content: 'ftp://files.cn 和 a@b.cn' }, DEFAULT_SETTINGS, 'ftp://files.cn 和 a@b.cn'],
    ['a run of digits once', { content: '666666' }, DEFAULT_SETTINGS, '6'],
    ['a run of emoji once', { content: '笑死😂😂😂😂' }, DEFAULT_SETTINGS, '笑死😂'],
    ['a run of one emoji with its skin tone once', { content: '👍🏽👍🏽👍🏽' }, DEFAULT_SETTINGS, '👍🏽'],
    ['a run of three once', { content: '哈哈哈 !!!' }, DEFAULT_SETTINGS, '哈 !'],
    ['pairs as they are', { content: '谢谢哥哥 66' }, DEFAULT_SETTINGS, '谢谢哥哥 66'],
    ['a run in the name once', { content: '好', authorName: '233333' }, DEFAULT_SETTINGS, '23说：好'],
    ['white space collapsed', { content: ' 一\t二\n\n三\u3000 四 ' }, DEFAULT_SETTINGS, '一 二 三 四'],
    ['control characters as spaces', { content: 'a\u0007b\u001bc' }, DEFAULT_SETTINGS, 'a b c'],
    ['nothing for white space and controls', { content: ' \u0000\u3000\n' }, DEFAULT_SETTINGS, ''],
    ['nothing for a message without content', { authorName: '小明' }, DEFAULT_SETTINGS, ''],
  ];
  for (const [name, message, settings, text] of cases) {
    it(`reads ${name}`, () => assert.equal(speechText(message, settings), text));
  }

  it('never reads anything of the record or the message but content and sender', () => {
    const record = { ...DEFAULT_SETTINGS, userToken: 'secret-token', channelId: 'c-9', memberName: 'Me' };
    const message = { content: '你好', authorName: 'Alice', channelId: 'c-9', authorId: 'u-1', token: 'secret' };
    assert.equal(speechText(message, record), 'Alice说：你好');
  });

  it('cuts the text as a whole to the record’s length', () => {
    const text = speechText({ content: '一二三四五六七八九十'.repeat(3), authorName: '小明' }, { ...DEFAULT_SETTINGS, speechMaxLength: 12 });
    assert.ok(text.startsWith('小明说：') && text.endsWith('…') && codePoints(text) <= 12, text);
  });
});

describe('cutting a long text', () => {
  const cases = [
    ['a text within the limit', 'abc', 10, 'abc'],
    ['a text of exactly the limit', '一二三四五六七八九十', 10, '一二三四五六七八九十'],
    ['at the last sentence end', '第一句话说完了。第二句话还在继续说下去没有停', 15, '第一句话说完了…'],
    ['at a comma when no sentence ends late enough', '好。今天天气很好，我们去公园玩吧然后吃饭', 15, '好。今天天气很好…'],
    ['at a space', 'hello world this is a long sentence', 15, 'hello world…'],
    // A point inside a number ends no sentence, and a word is no place to cut it.
    ['inside a number only where nothing else fits', 'pi is 3.14159265358979 ok', 15, 'pi is 3.141592…'],
    ['between characters where nothing else fits', '12345678901234567890', 10, '123456789…'],
    ['before an emoji of several code points', 'aaaaaaaa👨‍👩‍👧bbbb', 10, 'aaaaaaaa…'],
    ['before an emoji and its skin tone', 'abcdefgh👍🏽xyz', 10, 'abcdefgh…'],
    ['after whole emoji, counted as code points', '😀😃😄😁😆😅🤣😂🙂🙃😉😊😇🥰', 10, '😀😃😄😁😆😅🤣😂🙂…'],
  ];
  for (const [name, text, limit, cut] of cases) {
    it(`${text === cut ? 'keeps' : 'cuts'} ${name}`, () => {
      const result = cutSpeechText(text, limit);
      assert.equal(result, cut);
      assert.ok(codePoints(result) <= limit);
      assert.doesNotMatch(result, LONE_SURROGATE);
    });
  }

  it('cuts Chinese without punctuation at a word, not before half the limit', () => {
    const text = '今天天气很好我们去公园玩吧然后一起吃晚饭';
    const result = cutSpeechText(text, 12);
    assert.ok(result.endsWith('…') && codePoints(result) <= 12);
    assert.ok(text.startsWith(result.slice(0, -1)));
    assert.ok(codePoints(result) - 1 >= 11 / 2, result);
  });
});

describe('the queue of what waits to be read', () => {
  it('holds at most the limit, in order, and counts what it turned away until cleared', () => {
    const queue = new SpeechQueue();
    assert.deepEqual(['a', 'b', 'c', 'd'].map((text) => queue.push(text, 2)), [true, true, false, false]);
    assert.deepEqual([queue.size, queue.skipped], [2, 2]);
    assert.equal(queue.shift(), 'a');
    assert.equal(queue.push('e', 2), true); // room again once one is read
    assert.deepEqual([queue.shift(), queue.shift(), queue.shift()], ['b', 'e', undefined]);
    queue.push('f', 1);
    queue.push('g', 1);
    queue.clear();
    assert.deepEqual([queue.size, queue.skipped, queue.shift()], [0, 0, undefined]);
  });
});

describe('the automatic voice', () => {
  const en = { id: 'en', name: 'English (America)', language: 'en-US' };
  const cases = [
    ['the first Chinese voice by its language', [en, { id: 'zh', name: 'Huihui', language: 'zh-CN' }, { id: 'cmn', name: 'x', language: 'cmn' }], 'zh'],
    ['a Mandarin code', [en, { id: 'm', name: 'espeak', language: 'cmn-latn-pinyin' }], 'm'],
    ['a voice without a language, by its name', [en, { id: 'c', name: 'Chinese (Mandarin)', language: '' }, { id: 'z', name: 'z', language: 'zh' }], 'c'],
    ['the default where no Chinese voice is installed', [en, { id: 'zu', name: 'Zulu', language: 'zu' }], ''],
    ['the default where no voice is listed', [], ''],
  ];
  for (const [name, voices, id] of cases) {
    it(`is ${name}`, () => assert.equal(automaticVoice(voices), id));
  }
});

const VOICES = [
  { id: 'en-us', name: 'English', language: 'en-US' },
  { id: 'cmn', name: 'Chinese (Mandarin)', language: 'cmn' },
];

// A shell that speaks: each speak gives the next id, unless `speak` answers
// for it; commands not in `known` are unknown to it.
function fakeShell({ known = ['list_voices', 'speak', 'stop_speaking'], voices = VOICES, speak } = {}) {
  const calls = [];
  let nextId = 1;
  const answers = {
    list_voices: () => (typeof voices === 'function' ? voices() : voices),
    speak: (args) => (speak ? speak(args) : { id: nextId++ }),
    stop_speaking: () => null,
  };
  globalThis.webkit = {
    messageHandlers: {
      murra: {
        async postMessage({ cmd, args }) {
          calls.push({ cmd, args });
          if (!known.includes(cmd)) throw new Error(`unknown command: ${cmd}`);
          return answers[cmd](args);
        },
      },
    },
  };
  return calls;
}

// The shell answers in promises only: once the macrotask queue turns, every
// answer due has been taken.
const settle = () => new Promise((resolve) => setImmediate(resolve));

describe('the speech player', () => {
  let record;
  let shown;
  let player;
  let errors;
  const original = console.error;
  const spoken = (calls) => calls.filter((call) => call.cmd === 'speak').map((call) => call.args.text);
  const commands = (calls) => calls.map((call) => call.cmd);

  beforeEach(() => {
    record = { ...DEFAULT_SETTINGS, speakMessages: true };
    shown = true;
    player = new SpeechPlayer({ settings: () => record, shown: () => shown });
    errors = [];
    console.error = (...args) => errors.push(args.join(' '));
  });
  afterEach(() => {
    console.error = original;
    delete globalThis.webkit;
  });

  it('reads one message at a time, the next once the shell says the last has ended', async () => {
    const calls = fakeShell();
    player.offer({ content: '你好', authorName: '小明' });
    player.offer({ content: '第二条' });
    player.offer({ content: '第三条' });
    await settle();
    assert.deepEqual(calls, [
      { cmd: 'list_voices', args: {} },
      { cmd: 'speak', args: { text: '小明说：你好', voice: 'cmn', rate: 1, volume: 1 } },
    ]);
    player.ended({ id: 1, completed: true });
    await settle();
    assert.deepEqual(spoken(calls), ['小明说：你好', '第二条']);
    // Ends of other utterances, or the same end again, change nothing.
    player.ended({ id: 1, completed: true });
    player.ended({ id: 7, completed: false });
    await settle();
    assert.equal(spoken(calls).length, 2);
    player.ended({ id: 2, completed: false });
    await settle();
    player.ended({ id: 3, completed: true });
    await settle();
    assert.deepEqual(spoken(calls), ['小明说：你好', '第二条', '第三条']);
    assert.equal(commands(calls).filter((cmd) => cmd === 'list_voices').length, 1);
  });

  it('speaks with the record’s voice, rate and volume as they are when an utterance starts', async () => {
    const calls = fakeShell();
    Object.assign(record, { speechVoice: 'en-us', speechRate: 1.5, speechVolume: 0.4 });
    player.offer({ content: 'one' });
    player.offer({ content: 'two' });
    await settle();
    record.speechRate = 0.8;
    player.ended({ id: 1 });
    await settle();
    assert.deepEqual(calls.map((call) => call.args), [
      { text: 'one', voice: 'en-us', rate: 1.5, volume: 0.4 },
      { text: 'two', voice: 'en-us', rate: 0.8, volume: 0.4 },
    ]);
  });

  it('turns away messages beyond the queue limit and counts them until a stop', async () => {
    const calls = fakeShell();
    record.speechQueueLimit = 2;
    let changes = 0;
    player.watch(() => (changes += 1));
    for (const content of ['a', 'b', 'c', 'd', 'e']) player.offer({ content });
    await settle();
    assert.equal(player.skipped, 2); // one read and two waiting
    assert.ok(changes >= 2);
    player.stop();
    assert.equal(player.skipped, 0);
    assert.deepEqual(commands(calls).slice(-1), ['stop_speaking']);
    // Stopped: the end of the silenced utterance is stale, and nothing waits.
    player.ended({ id: 1, completed: false });
    await settle();
    assert.deepEqual(spoken(calls), ['a']);
    player.offer({ content: 'f' });
    await settle();
    assert.deepEqual(spoken(calls), ['a', 'f']);
  });

  it('goes on with the next message when the shell refuses one, and says why', async () => {
    let refuse = true;
    const calls = fakeShell({
      speak: (args) => {
        if (refuse) {
          refuse = false;
          throw new Error('语音服务没有响应');
        }
        return { id: 5, text: args.text };
      },
    });
    player.offer({ content: 'a' });
    player.offer({ content: 'b' });
    await settle();
    assert.deepEqual(spoken(calls), ['a', 'b']);
    assert.equal(player.problem, '', 'the problem goes once an utterance is spoken');
    assert.equal(errors.length, 1);
  });

  it('takes an end that comes before the answer of its speak', async () => {
    let answer;
    const calls = fakeShell({ speak: () => new Promise((resolve) => (answer = resolve)) });
    player.offer({ content: 'a' });
    player.offer({ content: 'b' });
    await settle();
    player.ended({ id: 1, completed: true });
    answer({ id: 1 });
    await settle();
    assert.deepEqual(spoken(calls), ['a', 'b']);
  });

  it('calls nothing while off, while the overlay is hidden, or for a message with nothing to read', async () => {
    const calls = fakeShell();
    record.speakMessages = false;
    player.offer({ content: 'off' });
    record.speakMessages = true;
    shown = false;
    player.offer({ content: 'hidden' });
    shown = true;
    player.offer({ content: ' \u0007 ' });
    player.stop(); // nothing was spoken: nothing to silence
    await settle();
    assert.deepEqual(calls, []);
  });

  const missing = [
    ['a platform without speech', { voices: () => {
      throw new Error('未找到语音服务：请安装 speech-dispatcher 与 speech-dispatcher-espeak-ng');
    } }, '未找到语音服务：请安装 speech-dispatcher 与 speech-dispatcher-espeak-ng', 1],
    ['a shell without speech', { known: [] }, NO_SPEECH_IN_THIS_PROGRAM, 0],
  ];
  for (const [name, shell, reason, logged] of missing) {
    it(`reads nothing on ${name}, and asks again only when told to`, async () => {
      const calls = fakeShell(shell);
      player.offer({ content: 'a' });
      player.offer({ content: 'b' });
      await settle();
      player.offer({ content: 'c' });
      await settle();
      assert.deepEqual(commands(calls), ['list_voices']);
      assert.deepEqual(player.voices, { missing: reason });
      assert.equal(errors.length, logged);
      await player.refreshVoices();
      assert.deepEqual(commands(calls), ['list_voices', 'list_voices']);
    });
  }

  it('previews with the values given, switch off, in place of what was being read', async () => {
    const calls = fakeShell();
    player.offer({ content: 'a' });
    player.offer({ content: 'b' });
    await settle();
    record.speakMessages = false;
    player.preview('样例', { voice: '', rate: 1.5, volume: 0.25 });
    await settle();
    assert.deepEqual(calls.slice(-2), [
      { cmd: 'stop_speaking', args: {} },
      { cmd: 'speak', args: { text: '样例', voice: 'cmn', rate: 1.5, volume: 0.25 } },
    ]);
    player.ended({ id: 2 });
    await settle();
    assert.deepEqual(spoken(calls), ['a', '样例']); // what waited was dropped
  });
});
