import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { clampField, settingsFromForm } from '../../pages/assets/form.js';
import { DEFAULT_SETTINGS } from '../../pages/assets/settings.js';

describe('clampField', () => {
  const FONT = [18, 72, 32];
  const cases = [
    ['100', FONT, 72],
    ['40.5', FONT, 41],
    ['40.4', FONT, 40],
    ['', FONT, 18], // blank reads as 0: the lower bound, not the default
    ['  ', FONT, 18],
    ['\u3000\n', FONT, 18],
    ['abc', FONT, 32],
    ['4O', FONT, 32],
    ['0x20', FONT, 32], // not a decimal number
    ['Infinity', FONT, 32],
    [' 1e1 ', FONT, 18],
    ['4.5e1', FONT, 45],
    ['+36.', FONT, 36],
    ['.5e2', FONT, 50],
    ['-0.5', [-10, 10, 3], 0], // halves go up, towards positive infinity
    ['-1.5', [-10, 10, 3], -1],
    ['5', [6, 30, 14], 6],
    ['20', [3, 14, 8], 14],
    ['57', [20, 100, 100], 57],
  ];
  for (const [text, [low, high, fallback], expected] of cases) {
    it(`reads ${JSON.stringify(text)} in ${low}..${high} as ${expected}`, () => {
      assert.equal(clampField(text, low, high, fallback), expected);
    });
  }
});

describe('settingsFromForm', () => {
  const fields = {
    fontSize: '100', speed: '5', density: '', displayArea: 'half', opacity: '55', color: '#12ab34',
    blockedWords: '\u3000 spoiler，剧透 \n',
  };
  const current = {
    ...DEFAULT_SETTINGS,
    apiBaseUrl: 'https://elsewhere.example/api/',
    userToken: 'secret', memberId: 'm1', memberName: 'Alice', channelId: 'c1',
    theme: 'dark', // a newer version's field
  };

  it('clamps the numbers, keeps the member and the token, and resets the base URL', () => {
    assert.deepEqual(settingsFromForm(fields, current), {
      ...current,
      apiBaseUrl: DEFAULT_SETTINGS.apiBaseUrl,
      fontSize: 72, speed: 6, density: 3, displayArea: 'half', opacity: 55, color: '#12ab34',
      blockedWords: 'spoiler，剧透',
    });
  });

  it('falls back for an unknown area and an empty colour', () => {
    const record = settingsFromForm({ ...fields, displayArea: 'sideways', color: '' }, current);
    assert.deepEqual([record.displayArea, record.color], ['full', '#ffffff']);
  });
});
