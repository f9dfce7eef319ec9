import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { hotkeyFromKeyEvent, parseHotkey } from '../../pages/assets/hotkeys.js';

describe('parseHotkey', () => {
  const cases = [
    ['Ctrl+Alt+D', 'Ctrl+Alt+D'],
    ['alt+ctrl+d', 'Ctrl+Alt+D'], // any order and case; canonical back
    ['Super+Shift+f12', 'Shift+Super+F12'],
    ['Ctrl+pageup', 'Ctrl+PageUp'],
    ['Alt+0', 'Alt+0'],
    ['Ctrl+F24', 'Ctrl+F24'],
    ['Ctrl+F25', null],
    ['Ctrl+F0', null],
    ['Shift+D', null], // Shift alone would take a typed letter
    ['D', null],
    ['Ctrl+Ctrl+D', null],
    ['Ctrl+', null],
    ['Ctrl+Alt', null],
    ['Ctrl+Escape', null],
    ['Ctrl+ D', null],
    ['Hyper+D', null],
    ['', null],
    [null, null],
    [42, null],
  ];
  for (const [text, expected] of cases) {
    it(`reads ${JSON.stringify(text)} as ${expected}`, () => assert.equal(parseHotkey(text), expected));
  }
});

describe('hotkeyFromKeyEvent', () => {
  const key = (code, modifiers = '') => ({
    code,
    ctrlKey: modifiers.includes('c'),
    altKey: modifiers.includes('a'),
    shiftKey: modifiers.includes('s'),
    metaKey: modifiers.includes('m'),
  });
  const cases = [
    [key('KeyD', 'ca'), { kind: 'combination', text: 'Ctrl+Alt+D' }],
    [key('Digit1', 'ms'), { kind: 'combination', text: 'Shift+Super+1' }],
    [key('ArrowLeft', 'a'), { kind: 'combination', text: 'Alt+Left' }],
    [key('F5', 'c'), { kind: 'combination', text: 'Ctrl+F5' }],
    [key('PageDown', 'cas'), { kind: 'combination', text: 'Ctrl+Alt+Shift+PageDown' }],
    [key('Space', 'c'), { kind: 'combination', text: 'Ctrl+Space' }],
    [key('Backspace', 'm'), { kind: 'combination', text: 'Super+Backspace' }],
    // The modifiers held so far, while no other key is down.
    [key('ControlLeft', 'c'), { kind: 'modifier', text: 'Ctrl+' }],
    [key('AltRight', 'ca'), { kind: 'modifier', text: 'Ctrl+Alt+' }],
    [key('MetaLeft', 'm'), { kind: 'modifier', text: 'Super+' }],
    [key('ShiftLeft', ''), { kind: 'modifier', text: '' }], // a key up: nothing held any more
    [key('KeyD', 's'), { kind: 'needs-modifier', text: 'Shift+D' }],
    [key('KeyD'), { kind: 'needs-modifier', text: 'D' }],
    [key('Escape', 'ca'), { kind: 'cancel' }],
    [key('Semicolon', 'ca'), { kind: 'unsupported' }],
    [key('NumpadEnter', 'c'), { kind: 'unsupported' }], // another key than Enter to the desktop
    [key('Numpad1', 'c'), { kind: 'unsupported' }],
    [key('', 'c'), { kind: 'unsupported' }], // an input method's event has no code
  ];
  for (const [event, expected] of cases) {
    it(`reads ${event.code || 'no code'} with ${JSON.stringify(expected.text ?? expected.kind)}`, () => {
      assert.deepEqual(hotkeyFromKeyEvent(event), expected);
    });
  }

  it('gives only combinations that the settings and the shell accept', () => {
    for (const code of ['KeyA', 'KeyZ', 'Digit0', 'F1', 'F24', 'Tab', 'Enter', 'Insert', 'Delete', 'Home', 'End', 'PageUp', 'ArrowUp', 'ArrowDown', 'ArrowRight']) {
      const { text } = hotkeyFromKeyEvent(key(code, 'cs'));
      assert.equal(parseHotkey(text), text, code);
    }
  });
});
