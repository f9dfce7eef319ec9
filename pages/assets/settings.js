// The settings record both pages share: its defaults, its stored form, the
// broadcast to the overlay, and the two rules applied to every message (the
// display filter, whose blocking rules are in filters.js, and the text of a
// line).
//
// Trimming here and in every page module is String.prototype.trim: its set of
// white space (every Unicode space separator, tab, the line ends, vertical
// tab, form feed, U+2028, U+2029 and U+FEFF) is exactly the set these rules
// want. Do not swap it for a regular expression of "spaces".

import { emit } from './bridge.js';
import { BROWSER_SOURCE_PORT, isSourcePort, isSourceToken } from './browser_source.js';
import { DEFAULT_API_BASE } from './build_config.js';
import { isBlocked, splitEntries } from './filters.js';
import { parseHotkey } from './hotkeys.js';
import { LANE_MODES } from './lanes.js';
import { AREA_ANCHORS, FONT_WEIGHTS, TEXT_OUTLINES } from './look.js';
import { SPEECH_TEMPLATES, clampSpeechNumber } from './speech.js';

export const SETTINGS_STORAGE_KEY = 'murra-danmaku-settings';

export const DEFAULT_SETTINGS = Object.freeze({
  apiBaseUrl: DEFAULT_API_BASE,
  userToken: '',
  memberId: '',
  memberName: '',
  channelId: '',
  fontSize: 32,
  speed: 14,
  density: 8,
  displayArea: 'full',
  opacity: 100,
  color: '#ffffff',
  blockedWords: '',
  // Optional: a record without them behaves as before they existed.
  laneMode: 'rotate',
  overlayMonitor: null,
  hotkeyToggleOverlay: null,
  hotkeyClearOverlay: null,
  hideFromCapture: false,
  textOutline: 'none',
  fontWeight: 800,
  fontFamily: '',
  areaAnchor: 'top',
  blockedAuthors: '',
  browserSource: false,
  browserSourcePort: BROWSER_SOURCE_PORT,
  browserSourceToken: '',
  hotkeyStopSpeaking: null,
  speakMessages: false,
  speechTemplate: SPEECH_TEMPLATES[0],
  speechVoice: '', // the first Chinese voice installed, else the platform's default
  speechRate: 1,
  speechVolume: 1,
  speechMaxLength: 60,
  speechQueueLimit: 5,
});

// The shortcuts in the order in which a later one gives way to an earlier
// one that has the same combination.
const HOTKEY_FIELDS = ['hotkeyToggleOverlay', 'hotkeyClearOverlay', 'hotkeyStopSpeaking'];

const oneOf = (values) => (value) => (values.includes(value) ? value : null);
const textOnly = (value) => (typeof value === 'string' ? value : null);

// Checks of the optional fields, each giving the value or nothing: a value
// that fails its check is replaced by the default, never the whole record.
const OPTIONAL_FIELDS = {
  laneMode: (value) => (LANE_MODES.includes(value) ? value : null),
  overlayMonitor: (value) => (typeof value === 'string' && value !== '' ? value : null),
  hotkeyToggleOverlay: parseHotkey, // in its canonical spelling, as the shell reads it
  hotkeyClearOverlay: parseHotkey,
  hideFromCapture: (value) => (typeof value === 'boolean' ? value : null),
  textOutline: oneOf(TEXT_OUTLINES),
  fontWeight: oneOf(FONT_WEIGHTS),
  fontFamily: (value) => textOnly(value)?.trim() ?? null,
  areaAnchor: oneOf(AREA_ANCHORS),
  blockedAuthors: textOnly,
  browserSource: (value) => (typeof value === 'boolean' ? value : null),
  browserSourcePort: (value) => (isSourcePort(value) ? value : null),
  // The program makes a new one when the source is on and this is empty.
  browserSourceToken: (value) => (isSourceToken(value) ? value : null),
  hotkeyStopSpeaking: parseHotkey,
  speakMessages: (value) => (typeof value === 'boolean' ? value : null),
  speechTemplate: oneOf(SPEECH_TEMPLATES),
  speechVoice: textOnly,
  // Out of range is brought into it: a rate of 3 still means "fast".
  speechRate: (value) => clampSpeechNumber('speechRate', value),
  speechVolume: (value) => clampSpeechNumber('speechVolume', value),
  speechMaxLength: (value) => clampSpeechNumber('speechMaxLength', value),
  speechQueueLimit: (value) => clampSpeechNumber('speechQueueLimit', value),
};

const hasValue = (object, name) => Object.hasOwn(object, name) && object[name] !== null;

/**
 * The stored record, or a copy of the defaults when nothing usable is stored.
 * Stored values are taken as they are, without checks of type or range; the
 * token is never taken from storage.
 */
export function loadSettings(storage = globalThis.localStorage) {
  let stored;
  try {
    const text = storage.getItem(SETTINGS_STORAGE_KEY);
    if (!text) return { ...DEFAULT_SETTINGS };
    stored = JSON.parse(text);
  } catch {
    return { ...DEFAULT_SETTINGS };
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) {
    return { ...DEFAULT_SETTINGS };
  }
  // Every stored member is kept, fields this version does not know
  // included: a record written by a newer version must survive a save by
  // this one. Spreading defines own properties, so a stored "__proto__"
  // stays a plain member and never becomes the record's prototype.
  const settings = { ...DEFAULT_SETTINGS, ...stored };
  // Older versions stored the lane count as `lanes`.
  settings.density = hasValue(stored, 'density') ? stored.density : hasValue(stored, 'lanes') ? stored.lanes : 8;
  settings.userToken = '';
  for (const [name, check] of Object.entries(OPTIONAL_FIELDS)) {
    settings[name] = check(settings[name]) ?? DEFAULT_SETTINGS[name];
  }
  // One combination cannot do two things; the shell would refuse both.
  const taken = new Set();
  for (const name of HOTKEY_FIELDS) {
    if (taken.has(settings[name])) settings[name] = null;
    else if (settings[name] !== null) taken.add(settings[name]);
  }
  return settings;
}

/** Replaces the stored record; the token is always written empty. */
export function saveSettings(settings, storage = globalThis.localStorage) {
  try {
    storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ ...settings, userToken: '' }));
  } catch (error) {
    // Storage full or refused: the record still lives in memory for this run.
    console.error('saving the settings failed:', error);
  }
}

/** Sends the record, without its token, to every window. */
export function broadcastSettings(settings) {
  return emit('danmaku-settings', { ...settings, userToken: '' });
}

/** Trimmed, without any slash at the end; nothing else is changed. */
export function normalizeBaseUrl(text) {
  return String(text).trim().replace(/\/+$/, '');
}

/**
 * The blocked words in their order, split at "," and "，", trimmed,
 * non-empty; an entry written /…/ among them is a pattern (filters.js).
 */
export function parseBlockedWords(settings) {
  return splitEntries(settings.blockedWords);
}

/**
 * Whether a message is shown: its trimmed content is not empty, holds no
 * blocked word (exact, case-sensitive substring), matches no blocked
 * pattern, and its sender is not blocked. Throws for a message without text
 * content; the caller drops it.
 */
export function shouldShowMessage(message, settings) {
  if (typeof message?.content !== 'string') {
    throw new TypeError('danmaku message without text content');
  }
  const content = message.content.trim();
  if (content === '') return false;
  return !isBlocked(content, message.authorName, settings);
}

/** "name: content" with the trimmed name, or the content alone. */
export function formatDanmakuText(message) {
  const name = typeof message.authorName === 'string' ? message.authorName.trim() : '';
  return name === '' ? message.content : `${name}: ${message.content}`;
}
