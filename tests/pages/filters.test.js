import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { PATTERN_SCOPE, blockedWordProblems, isBlocked, readEntry } from '../../pages/assets/filters.js';
import { DEFAULT_SETTINGS, loadSettings, SETTINGS_STORAGE_KEY } from '../../pages/assets/settings.js';
import { FakeStorage } from './fake_storage.js';

const blocks = (content, settings, authorName) => isBlocked(content, authorName, { ...DEFAULT_SETTINGS, ...settings });

describe('blocked words and patterns', () => {
  const cases = [
    // [what, blockedWords, content, blocked]
    ['a word, inside a longer one', 'spoil', 'spoilers', true],
    ['a word in another case', 'spoil', 'SPOILERS', false],
    ['a pattern', '/第\\d+集/', '第12集剧透', true],
    ['a pattern that does not match', '/第\\d+集/', '第一集', false],
    ['a pattern with i', '/ad(vert)?s?/i', 'Buy ADS now', true],
    ['a pattern without i', '/ads/', 'Buy ADS now', false],
    ['a pattern with s: the dot takes a line end', '/a.b/s', 'a\nb', true],
    ['a pattern without s', '/a.b/', 'a\nb', false],
    ['a pattern with u', '/^\\p{Emoji_Presentation}+$/u', '😀😀', true],
    ['anchors see the trimmed content', '/^hi$/', 'hi', true],
    ['a pattern among words, after a full-width comma', 'foo，/ba+r/', 'baaar', true],
    // Entries that are words, as they were before patterns.
    ['"//" is a word', '//', 'see http://x', true],
    ['"/" is a word', '/', 'a/b', true],
    ['an unknown flag keeps the entry a word', '/abc/g', 'x /abc/g y', true],
    ['an unknown flag: no pattern', '/abc/g', 'abc', false],
    ['a slash only at the start is a word', '/abc', 'x/abcx', true],
    // Patterns that cannot work block nothing, and never everything.
    ['an invalid pattern', '/a(/', 'a(', false],
    ['a pattern that matches empty text', '/x*/', 'anything', false],
    ['repeated flags', '/a/ii', 'a', false],
    ['an invalid pattern beside a word', '/a(/, 剧透', '别剧透', true],
  ];
  for (const [what, blockedWords, content, blocked] of cases) {
    it(`${blocked ? 'blocks' : 'lets through'}: ${what}`, () => {
      assert.equal(blocks(content, { blockedWords }), blocked);
    });
  }

  it(`tests a pattern on the first ${PATTERN_SCOPE} characters only`, () => {
    const head = '字'.repeat(PATTERN_SCOPE - 1);
    assert.equal(blocks(`${head}X`, { blockedWords: '/X/' }), true);
    assert.equal(blocks(`${head}.X`, { blockedWords: '/X/' }), false);
    // Characters, not UTF-16 units: emoji count one each.
    assert.equal(blocks(`${'😀'.repeat(PATTERN_SCOPE - 1)}X`, { blockedWords: '/X/' }), true);
    // Words still see the whole message.
    assert.equal(blocks(`${head}.X`, { blockedWords: 'X' }), true);
  });

  it('follows a change of the words at once', () => {
    assert.equal(blocks('abc', { blockedWords: '/b/' }), true);
    assert.equal(blocks('abc', { blockedWords: '/z/' }), false);
    assert.equal(blocks('abc', { blockedWords: '' }), false);
  });
});

describe('blocked senders', () => {
  const cases = [
    // [what, blockedAuthors, authorName, blocked]
    ['the same name', '小樱, Bot', '小樱', true],
    ['a name with spaces around it', '小樱', '  小樱\u3000', true],
    ['Latin letters in another case', 'SpamBot', 'spambot', true],
    ['accented Latin letters in another case', 'ÉLODIE', 'élodie', true],
    ['a name that only contains an entry', 'Bot', 'Botany', false],
    ['full-width letters against plain ones', 'bot', 'ｂｏｔ', false],
    ['other scripts compare exactly', 'Ωmega', 'ωmega', false],
    ['no sender', 'Bot', undefined, false],
    ['a blank sender', 'Bot', '   ', false],
    ['a sender that is not text', 'Bot', 42, false],
    ['entries split at full-width commas', 'a，Bot', 'bot', true],
    ['no entries', ' , ，', 'Bot', false],
  ];
  for (const [what, blockedAuthors, authorName, blocked] of cases) {
    it(`${blocked ? 'blocks' : 'lets through'}: ${what}`, () => {
      assert.equal(blocks('hello', { blockedAuthors }, authorName), blocked);
    });
  }
});

describe('records without the new fields', () => {
  it('block exactly what they blocked before', () => {
    const storage = new FakeStorage({ [SETTINGS_STORAGE_KEY]: JSON.stringify({ blockedWords: '剧透, spoiler' }) });
    const settings = loadSettings(storage);
    assert.equal(settings.blockedAuthors, '');
    assert.equal(isBlocked('别剧透', 'Alice', settings), true);
    assert.equal(isBlocked('hello', 'Alice', settings), false);
    // A payload of an older control page carries no senders at all.
    assert.equal(isBlocked('hello', 'Alice', { blockedWords: '' }), false);
  });
});

describe('readEntry', () => {
  it('keeps words as they are written', () => {
    assert.deepEqual(readEntry('剧透'), { kind: 'word', word: '剧透' });
  });

  it('gives a pattern ready to test, without state between tests', () => {
    const { kind, pattern } = readEntry('/a/i');
    assert.equal(kind, 'pattern');
    assert.equal(pattern.test('A'), true);
    assert.equal(pattern.test('A'), true);
  });
});

describe('blockedWordProblems', () => {
  const cases = [
    ['', []],
    ['剧透, /第\\d+集/i, //', []],
    ['/a(/', [/“\/a\(\/” 不是有效的正则表达式（.*Unterminated group.*），已跳过/]],
    ['/.*/', [/“\/\.\*\/” 会屏蔽所有弹幕，已跳过/]],
    ['/abc/gm', [/“\/abc\/gm” 按普通词屏蔽：正则表达式只支持 i、u、s 标志/]],
    ['/a{1,3}/', [/“\/a\{1” 后面的逗号把表达式分开了：表达式里的逗号请写成 \\x2c/]],
    ['ok, /[/, /x?/', [/“\/\[\/” 不是有效的/, /“\/x\?\/” 会屏蔽所有弹幕/]],
  ];
  for (const [text, expected] of cases) {
    it(`for ${JSON.stringify(text)}`, () => {
      const problems = blockedWordProblems(text);
      assert.equal(problems.length, expected.length, problems.join('\n'));
      expected.forEach((pattern, i) => assert.match(problems[i], pattern));
    });
  }
});
