import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import {
  DEFAULT_SETTINGS,
  SETTINGS_STORAGE_KEY,
  broadcastSettings,
  formatDanmakuText,
  loadSettings,
  normalizeBaseUrl,
  parseBlockedWords,
  saveSettings,
  shouldShowMessage,
} from '../../pages/assets/settings.js';
import { FakeStorage } from './fake_storage.js';

const stored = (value) => new FakeStorage({ [SETTINGS_STORAGE_KEY]: value });

describe('loadSettings', () => {
  const cases = [
    ['nothing stored', new FakeStorage(), {}],
    ['an empty text', stored(''), {}],
    ['text that is not JSON', stored('{fontSize:'), {}],
    ['a stored null', stored('null'), {}],
    ['a stored array', stored('[1,2]'), {}],
    ['a stored number', stored('42'), {}],
    ['lanes alone', stored('{"lanes":5}'), { lanes: 5, density: 5 }],
    ['density and lanes', stored('{"density":10,"lanes":5}'), { lanes: 5, density: 10 }],
    ['density null and lanes', stored('{"density":null,"lanes":6}'), { lanes: 6, density: 6 }],
    ['density and lanes null', stored('{"density":null,"lanes":null}'), { lanes: null, density: 8 }],
    ['an out-of-range value, kept', stored('{"fontSize":200}'), { fontSize: 200 }],
    ['a value of another type, kept', stored('{"speed":"fast"}'), { speed: 'fast' }],
    ['a token, dropped', stored('{"userToken":"secret","memberId":"m1"}'), { memberId: 'm1' }],
    // A newer version's fields are kept, as plain members: never the prototype.
    ['unknown members, kept', stored('{"extra":[1],"__proto__":{"polluted":true}}'),
      JSON.parse('{"extra":[1],"__proto__":{"polluted":true}}')],
  ];
  for (const [name, storage, changes] of cases) {
    it(`with ${name}`, () => {
      const settings = loadSettings(storage);
      assert.deepEqual(settings, { ...DEFAULT_SETTINGS, ...changes });
      assert.equal(settings.polluted, undefined);
    });
  }

  describe('the optional fields', () => {
    const OPTIONAL = {
      laneMode: 'rotate', overlayMonitor: null, hotkeyToggleOverlay: null, hotkeyClearOverlay: null, hideFromCapture: false,
      textOutline: 'none', fontWeight: 800, fontFamily: '', areaAnchor: 'top', blockedAuthors: '',
      browserSource: false, browserSourcePort: 27270, browserSourceToken: '',
      hotkeyStopSpeaking: null, speakMessages: false, speechTemplate: '{sender}说：{content}', speechVoice: '',
      speechRate: 1, speechVolume: 1, speechMaxLength: 60, speechQueueLimit: 5,
    };

    it('default to what a record without them did', () => {
      assert.deepEqual(Object.fromEntries(Object.keys(OPTIONAL).map((name) => [name, DEFAULT_SETTINGS[name]])), OPTIONAL);
      // A record of an older version: every field of its own as stored.
      const older = { fontSize: 40, lanes: 5, memberId: 'm1', theme: 'x' };
      assert.deepEqual(loadSettings(stored(JSON.stringify(older))), { ...DEFAULT_SETTINGS, ...older, density: 5 });
    });

    const cases = [
      ['set values', {
        laneMode: 'avoid-overlap', overlayMonitor: 'HDMI-1', hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyClearOverlay: 'Ctrl+Alt+C', hideFromCapture: true,
        textOutline: 'thick', fontWeight: 400, fontFamily: 'Noto Serif CJK SC', areaAnchor: 'bottom', blockedAuthors: 'bot, 广告机',
        browserSource: true, browserSourcePort: 1024, browserSourceToken: '0123456789abcdef0123456789abcdef',
        hotkeyStopSpeaking: 'Ctrl+Alt+S', speakMessages: true, speechTemplate: '{content}', speechVoice: 'cmn',
        speechRate: 1.5, speechVolume: 0.35, speechMaxLength: 120, speechQueueLimit: 50,
      }, {}],
      ['a family with spaces around it', { fontFamily: '  楷体 ' }, { fontFamily: '楷体' }],
      ['a shortcut in another spelling', { hotkeyToggleOverlay: 'alt+CTRL+d' }, { hotkeyToggleOverlay: 'Ctrl+Alt+D' }],
      ['one combination for both: the second goes', { hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyClearOverlay: 'Alt+Ctrl+D' },
        { hotkeyClearOverlay: null }],
      ['one combination for the first and the third: the third goes', { hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyStopSpeaking: 'ctrl+alt+d' },
        { hotkeyStopSpeaking: null }],
      ['one combination for the last two: the third goes', { hotkeyClearOverlay: 'Ctrl+Alt+C', hotkeyStopSpeaking: 'Ctrl+Alt+C' },
        { hotkeyStopSpeaking: null }],
      // Numbers out of their range mean the nearest end of it, on the range's steps.
      ['speech numbers out of range', { speechRate: 3, speechVolume: -0.5, speechMaxLength: 1, speechQueueLimit: 1000 },
        { speechRate: 2, speechVolume: 0, speechMaxLength: 10, speechQueueLimit: 50 }],
      ['speech numbers between steps', { speechRate: 1.2345, speechVolume: 0.333, speechMaxLength: 42.6, speechQueueLimit: 0.6 },
        { speechRate: 1.2, speechVolume: 0.33, speechMaxLength: 43, speechQueueLimit: 1 }],
      ['values that are none', {
        laneMode: 'sideways', overlayMonitor: '', hotkeyToggleOverlay: 'Shift+D', hotkeyClearOverlay: 7, hideFromCapture: 'yes',
        textOutline: 'glow', fontWeight: 700, areaAnchor: 'middle',
        browserSourcePort: 1023, browserSourceToken: '0123456789ABCDEF0123456789ABCDEF',
        hotkeyStopSpeaking: 'S', speechTemplate: '{sender}: {content}',
      }, OPTIONAL],
      ['ports and links that are none', { browserSourcePort: 65536, browserSourceToken: '0123' }, OPTIONAL],
      ['values of other types', {
        laneMode: null, overlayMonitor: 3, hotkeyToggleOverlay: {}, hideFromCapture: 1,
        textOutline: 1, fontWeight: '600', fontFamily: ['Arial'], areaAnchor: null, blockedAuthors: 5,
        browserSource: 'on', browserSourcePort: '27270', browserSourceToken: 42,
        hotkeyStopSpeaking: 5, speakMessages: 'true', speechTemplate: null, speechVoice: 7,
        speechRate: '1.5', speechVolume: true, speechMaxLength: '60', speechQueueLimit: [5],
      }, OPTIONAL],
    ];
    for (const [name, fields, corrected] of cases) {
      it(`load ${name}, and only they are corrected`, () => {
        const record = { fontSize: 40, extra: 'kept', ...fields };
        assert.deepEqual(loadSettings(stored(JSON.stringify(record))), { ...DEFAULT_SETTINGS, ...record, ...corrected });
      });
    }

    it('survive a save and a load', () => {
      const storage = new FakeStorage();
      const record = { ...DEFAULT_SETTINGS, laneMode: 'avoid-overlap', overlayMonitor: '\\.\DISPLAY2', hotkeyClearOverlay: 'Super+F9', hideFromCapture: true };
      saveSettings(record, storage);
      assert.deepEqual(loadSettings(storage), record);
    });
  });

  it('gives a fresh copy each time', () => {
    const first = loadSettings(new FakeStorage());
    first.fontSize = 40;
    assert.equal(loadSettings(new FakeStorage()).fontSize, 32);
  });

  it('defaults to the build’s service base URL, without a trailing slash', () => {
    assert.match(DEFAULT_SETTINGS.apiBaseUrl, /^https?:\/\/.+\/miniprogram-api$/);
  });
});

describe('saveSettings', () => {
  it('never writes the token, and replaces the stored record', () => {
    const storage = new FakeStorage();
    saveSettings({ ...DEFAULT_SETTINGS, userToken: 'secret', fontSize: 40 }, storage);
    saveSettings({ ...DEFAULT_SETTINGS, userToken: 'secret', fontSize: 50 }, storage);
    const written = storage.getItem(SETTINGS_STORAGE_KEY);
    assert.doesNotMatch(written, /secret/);
    assert.deepEqual(JSON.parse(written), { ...DEFAULT_SETTINGS, fontSize: 50 });
  });

  it('writes back what a newer version stored, token aside', () => {
    const storage = stored('{"fontSize":40,"theme":{"dark":true},"userToken":"secret"}');
    saveSettings({ ...loadSettings(storage), speed: 20 }, storage);
    assert.deepEqual(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)), {
      ...DEFAULT_SETTINGS, fontSize: 40, speed: 20, theme: { dark: true },
    });
  });

  it('keeps going when storage refuses the write', () => {
    const storage = new FakeStorage();
    storage.refuseWrites = true;
    const errors = [];
    const original = console.error;
    console.error = (...args) => errors.push(args.join(' '));
    try {
      saveSettings(DEFAULT_SETTINGS, storage);
    } finally {
      console.error = original;
    }
    assert.match(errors[0], /saving the settings failed/);
  });
});

describe('broadcastSettings', () => {
  it('sends the record without its token to every window', async () => {
    const sent = [];
    globalThis.webkit = { messageHandlers: { murra: { postMessage: async (m) => sent.push(m) } } };
    try {
      await broadcastSettings({ ...DEFAULT_SETTINGS, userToken: 'secret' });
    } finally {
      delete globalThis.webkit;
    }
    assert.deepEqual(sent, [
      { cmd: 'event.emit', args: { event: 'danmaku-settings', payload: { ...DEFAULT_SETTINGS, userToken: '' } } },
    ]);
  });
});

describe('parseBlockedWords', () => {
  const cases = [
    [' 剧透 ,spoiler，， 广告 ,', ['剧透', 'spoiler', '广告']],
    ['a,a，b', ['a', 'a', 'b']],
    [' , ，\u3000, ', []],
    ['', []],
    ['one word', ['one word']],
    ['a;b', ['a;b']], // only the two commas separate
  ];
  for (const [text, words] of cases) {
    it(`splits ${JSON.stringify(text)}`, () => {
      assert.deepEqual(parseBlockedWords({ blockedWords: text }), words);
    });
  }
});

describe('shouldShowMessage', () => {
  const settings = { ...DEFAULT_SETTINGS, blockedWords: 'spoiler，剧透' };
  const cases = [
    ['plain text', 'hello', true],
    ['blank content', ' \t\n\u3000\u00a0\ufeff', false],
    ['empty content', '', false],
    ['a blocked word', 'no spoiler please', false],
    ['a blocked word inside a longer word', 'spoilers!', false],
    ['a blocked Chinese word', '别剧透了', false],
    ['the word in another case', 'SPOILER alert', true],
    ['full-width letters', 'ｓｐｏｉｌｅｒ', true],
  ];
  for (const [name, content, shown] of cases) {
    it(`${shown ? 'shows' : 'drops'} ${name}`, () => {
      assert.equal(shouldShowMessage({ content }, settings), shown);
    });
  }

  it('with no blocked words drops only empty messages', () => {
    const open = { ...DEFAULT_SETTINGS, blockedWords: ' , ，' };
    assert.equal(shouldShowMessage({ content: 'anything' }, open), true);
    assert.equal(shouldShowMessage({ content: '  ' }, open), false);
  });

  it('drops what the blocking rules block, in both fields', () => {
    const blocking = { ...DEFAULT_SETTINGS, blockedWords: '/^广告/', blockedAuthors: 'Spammer' };
    assert.equal(shouldShowMessage({ content: '  广告：代练', authorName: 'Alice' }, blocking), false);
    assert.equal(shouldShowMessage({ content: 'hello', authorName: ' spammer ' }, blocking), false);
    assert.equal(shouldShowMessage({ content: 'hello 广告', authorName: 'Alice' }, blocking), true);
  });

  it('fails for a message without text content', () => {
    for (const message of [{}, { content: 5 }, { content: null }, null]) {
      assert.throws(() => shouldShowMessage(message, DEFAULT_SETTINGS), TypeError);
    }
  });
});

describe('formatDanmakuText', () => {
  const cases = [
    [{ content: 'hi', authorName: 'Alice' }, 'Alice: hi'],
    [{ content: '  spaced  ', authorName: '  小明  ' }, '小明:   spaced  '],
    [{ content: 'hi', authorName: '   ' }, 'hi'],
    [{ content: 'hi' }, 'hi'],
    [{ content: 'hi', authorName: '' }, 'hi'],
  ];
  for (const [message, text] of cases) {
    it(`gives ${JSON.stringify(text)}`, () => assert.equal(formatDanmakuText(message), text));
  }
});

describe('normalizeBaseUrl', () => {
  const cases = [
    ['  https://api.example.com/miniprogram-api///  ', 'https://api.example.com/miniprogram-api'],
    ['https://API.example.com/Path', 'https://API.example.com/Path'],
    ['ftp://x/', 'ftp://x'],
    ['///', ''],
  ];
  for (const [text, url] of cases) {
    it(`gives ${JSON.stringify(url)}`, () => assert.equal(normalizeBaseUrl(text), url));
  }
});
