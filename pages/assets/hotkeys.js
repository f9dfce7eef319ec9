// Global shortcuts as the settings hold them: "Ctrl+Alt+D", modifiers in the
// order Ctrl, Alt, Shift, Super, then one key named as printed on a US
// keyboard. The shell reads the same text, so both sides must agree on every
// name. No DOM here: the settings view hands over the key event's fields.

export const HOTKEY_ACTIONS = ['toggle_overlay', 'clear_overlay', 'stop_speaking'];

const MODIFIERS = ['Ctrl', 'Alt', 'Shift', 'Super'];
// Shift alone would take a key that the user types (Shift+A is "A").
const REQUIRED = new Set(['Ctrl', 'Alt', 'Super']);
const NAMED_KEYS = [
  'Space', 'Tab', 'Enter', 'Backspace', 'Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown',
  'Up', 'Down', 'Left', 'Right',
];
const ARROWS = { ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };
const MODIFIER_CODES = /^(?:Control|Alt|Shift|Meta|OS)(?:Left|Right)?$|^(?:AltGraph|CapsLock|Fn|FnLock)$/;

/** The canonical name of one of our keys, or null. Case does not matter. */
function keyName(text) {
  if (/^[a-z0-9]$/i.test(text)) return text.toUpperCase();
  const f = /^f([1-9]\d?)$/i.exec(text);
  if (f) return Number(f[1]) <= 24 ? `F${f[1]}` : null;
  return NAMED_KEYS.find((name) => name.toLowerCase() === text.toLowerCase()) ?? null;
}

function combination(modifiers, key) {
  return [...MODIFIERS.filter((name) => modifiers.has(name)), key].join('+');
}

/**
 * The canonical text of a combination ("alt+ctrl+d" gives "Ctrl+Alt+D"), or
 * null for anything that is not one: unknown names, a modifier twice, no key,
 * or none of Ctrl, Alt and Super.
 */
export function parseHotkey(text) {
  if (typeof text !== 'string') return null;
  const parts = text.split('+');
  const key = keyName(parts.pop());
  if (key === null) return null;
  const modifiers = new Set();
  for (const part of parts) {
    const name = MODIFIERS.find((modifier) => modifier.toLowerCase() === part.toLowerCase());
    if (name === undefined || modifiers.has(name)) return null;
    modifiers.add(name);
  }
  if (![...modifiers].some((name) => REQUIRED.has(name))) return null;
  return combination(modifiers, key);
}

/** Our name of the key at a KeyboardEvent `code`, or null for keys we do not grab. */
export function keyFromCode(code) {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (Object.hasOwn(ARROWS, code)) return ARROWS[code];
  // Only the main block's keys: the numeric keypad's Enter or digits are other
  // keys to the desktop, and a grab of "Enter" would not see them.
  return keyName(code) === code ? code : null;
}

/**
 * What a key press in a shortcut field means, from the event's `code` and
 * modifier flags (the physical key, so the keyboard layout does not matter):
 * - { kind: 'cancel' } for Escape;
 * - { kind: 'modifier', text } while only modifiers are down ("Ctrl+Alt+");
 * - { kind: 'unsupported' } for a key we cannot grab;
 * - { kind: 'needs-modifier', text } without Ctrl, Alt or Super;
 * - { kind: 'combination', text } for a shortcut, in canonical form.
 */
export function hotkeyFromKeyEvent({ code, ctrlKey, altKey, shiftKey, metaKey }) {
  if (code === 'Escape') return { kind: 'cancel' };
  const held = new Set();
  if (ctrlKey) held.add('Ctrl');
  if (altKey) held.add('Alt');
  if (shiftKey) held.add('Shift');
  if (metaKey) held.add('Super');
  if (MODIFIER_CODES.test(code)) return { kind: 'modifier', text: combination(held, '') };
  const key = keyFromCode(code);
  if (key === null) return { kind: 'unsupported' };
  const text = combination(held, key);
  if (![...held].some((name) => REQUIRED.has(name))) return { kind: 'needs-modifier', text };
  return { kind: 'combination', text };
}
