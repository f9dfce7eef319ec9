import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { DEFAULT_FONT_STACK, areaTop, cssString, familySuggestions, fontStack, fontWeight, textOutline } from '../../pages/assets/look.js';

// How CSS reads a string literal back: the escapes this module writes.
function readCssString(literal) {
  assert.match(literal, /^"[^"\\\n\r\f;]*(?:\\[0-9a-f]+ [^"\\\n\r\f;]*)*"$/);
  return literal.slice(1, -1).replace(/\\([0-9a-f]+) /g, (_, hex) => String.fromCodePoint(parseInt(hex, 16)));
}

describe('fontStack', () => {
  it('is the default stack without a family', () => {
    for (const family of ['', '   ', undefined, null, 7]) assert.equal(fontStack(family), DEFAULT_FONT_STACK);
  });

  it('puts the family first, before the whole default stack', () => {
    assert.equal(fontStack(' Noto Serif CJK SC '), `"Noto Serif CJK SC", ${DEFAULT_FONT_STACK}`);
    assert.equal(fontStack('楷体'), `"楷体", ${DEFAULT_FONT_STACK}`);
  });

  const hostile = [
    'Arial"; color: red; x: "',
    "Arial'; }",
    'x), url(https://example.com/font.woff',
    'a\\"b',
    'two\nlines\r\f',
    '</style><script>alert(1)</script>',
    'Comic Sans; background: url(javascript:alert(1))',
    'lone \ud800 surrogate',
  ];
  for (const family of hostile) {
    it(`keeps ${JSON.stringify(family)} one quoted name`, () => {
      const stack = fontStack(family);
      assert.ok(stack.endsWith(`, ${DEFAULT_FONT_STACK}`));
      const literal = stack.slice(0, -`, ${DEFAULT_FONT_STACK}`.length);
      assert.equal(readCssString(literal), family.trim().replace(/[\ud800-\udfff]/g, '\ufffd'));
    });
  }
});

describe('cssString', () => {
  it('leaves letters, digits, spaces and CJK text as they are', () => {
    assert.equal(cssString('Noto Sans CJK SC 2.0_x-y'), '"Noto Sans CJK SC 2.0_x-y"');
    assert.equal(cssString('微软雅黑'), '"微软雅黑"');
  });
});

describe('the checked look values', () => {
  const cases = [
    ['fontWeight', fontWeight, [[400, 400], [600, 600], [800, 800], [700, 800], ['600', 800], [undefined, 800]]],
    ['textOutline', textOutline, [['thin', 'thin'], ['thick', 'thick'], ['none', 'none'], ['glow', 'none'], [null, 'none']]],
    ['areaTop', areaTop, [['top', '0px'], ['bottom', 'calc(100vh - var(--danmaku-area-height))'], ['middle', '0px']]],
  ];
  for (const [name, check, table] of cases) {
    it(name, () => {
      for (const [value, expected] of table) assert.equal(check(value), expected, String(value));
    });
  }
});

describe('familySuggestions', () => {
  it('keeps text names once, trimmed, sorted for reading', () => {
    assert.deepEqual(familySuggestions(['Noto Sans CJK SC', ' AR PL UMing CN', 'Noto Sans CJK SC', '', 3, null]), [
      'AR PL UMing CN', 'Noto Sans CJK SC',
    ]);
    assert.deepEqual(familySuggestions(null), []);
  });
});
