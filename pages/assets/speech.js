// Reading chat aloud, the part without the shell: what a message is read as,
// the bounded queue of what waits to be read, and the choice of a voice. No
// DOM and no bridge here; speech_player.js drives the shell with it.

/** What is read of a message: the sender and the content, or the content alone. */
export const SPEECH_TEMPLATES = ['{sender}说：{content}', '{content}'];

/** The ranges of the record's speech numbers; `step` is what the record keeps. */
export const SPEECH_RANGES = {
  speechRate: { low: 0.5, high: 2, step: 0.1 },
  speechVolume: { low: 0, high: 1, step: 0.01 },
  speechMaxLength: { low: 10, high: 500, step: 1 },
  speechQueueLimit: { low: 1, high: 50, step: 1 },
};

/** A record's number in its range, rounded to the range's step; null for anything but a finite number. */
export function clampSpeechNumber(name, value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const { low, high, step } = SPEECH_RANGES[name];
  // Rounding to a whole count of steps, then dropping the float's dust
  // (0.1 * 3), keeps 1.1 from being stored as 1.1000000000000001.
  const rounded = Number((Math.round(value / step) * step).toFixed(2));
  return Math.min(Math.max(rounded, low), high);
}

// A link is read as one word: a listener cannot use the letters of a URL.
// Its characters are ASCII only, so that Chinese text right after it (as
// people type in chat, without a space) is still read.
const LINK = /(?<![A-Za-z0-9])(?:https?:\/\/|www\.)[!#-~]+/gi;
// Control characters would reach the engine as commands or noise; a lone
// surrogate has no UTF-8 form for the shell to take.
const UNSPEAKABLE = /\p{Cc}|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/gu;
const SENTENCE_ENDS = new Set(['。', '！', '？', '!', '?', '.', '…']);
const PAUSES = new Set(['，', '、', '；', '：', ',', ';', ':']);
const isSpace = (text) => /^\s+$/u.test(text);

const segmenters = new Map();

function segmenter(granularity) {
  if (typeof Intl.Segmenter !== 'function') return null;
  if (!segmenters.has(granularity)) segmenters.set(granularity, new Intl.Segmenter('zh', { granularity }));
  return segmenters.get(granularity);
}

/** The user-perceived characters of a text; code points where the engine cannot segment. */
function graphemes(text) {
  const splitter = segmenter('grapheme');
  return splitter ? Array.from(splitter.segment(text), (part) => part.segment) : Array.from(text);
}

const codePoints = (text) => {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
};

// Three or more of one character (or emoji) are read once: "666666" is a
// cheer, not six numbers. A pair stays, for Chinese doubles such as 谢谢.
function collapseRuns(text) {
  const parts = graphemes(text);
  let out = '';
  for (let start = 0; start < parts.length; ) {
    let end = start + 1;
    while (end < parts.length && parts[end] === parts[start]) end += 1;
    out += end - start >= 3 ? parts[start] : parts.slice(start, end).join('');
    start = end;
  }
  return out;
}

/** Chat text as it should be heard: links as "链接", runs once, white space collapsed. */
export function cleanSpeechText(text) {
  const plain = String(text ?? '')
    .replace(LINK, ' 链接 ')
    .replace(UNSPEAKABLE, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
  return collapseRuns(plain);
}

function isSentenceEnd(parts, index) {
  const mark = parts[index];
  if (!SENTENCE_ENDS.has(mark)) return false;
  // A full stop ends a sentence only before a space or the end: not in 3.14.
  return mark !== '.' || index + 1 === parts.length || isSpace(parts[index + 1]);
}

const isPause = (part) => part !== undefined && (PAUSES.has(part) || isSpace(part));

// Where a word begins, as code-unit offsets; none where the engine cannot tell.
function wordStarts(text) {
  const splitter = segmenter('word');
  return new Set(splitter ? Array.from(splitter.segment(text), (part) => part.index) : []);
}

/**
 * The text, or where it is longer than `limit` code points, its beginning
 * and "…" within the limit. The cut prefers the last sentence end, then a
 * pause (comma, colon, space), then a word boundary, none of them before
 * half the limit; failing those it falls between two characters. An emoji
 * or a character with its marks is never cut in two.
 */
export function cutSpeechText(text, limit) {
  if (codePoints(text) <= limit) return text;
  const budget = limit - 1; // the ellipsis
  const parts = graphemes(text);
  const offsets = [0]; // where the text before parts[i] ends, in code units
  const sizes = [0]; // how many code points are before parts[i]
  for (const part of parts) {
    offsets.push(offsets.at(-1) + part.length);
    sizes.push(sizes.at(-1) + codePoints(part));
  }
  let fit = 0;
  while (fit < parts.length && sizes[fit + 1] <= budget) fit += 1;
  // One cluster longer than the limit (a letter under dozens of marks).
  if (fit === 0) return `${Array.from(text).slice(0, budget).join('')}…`;

  const floor = budget / 2;
  const words = wordStarts(text);
  const lastCut = (fits) => {
    for (let end = fit; end > 0 && sizes[end] >= floor; end -= 1) if (fits(end)) return end;
    return 0;
  };
  const end =
    lastCut((end) => isSentenceEnd(parts, end - 1)) ||
    lastCut((end) => isPause(parts[end - 1]) || isPause(parts[end])) ||
    lastCut((end) => words.has(offsets[end])) ||
    fit;
  const head = trimEnd(parts.slice(0, end));
  return `${head || parts.slice(0, fit).join('')}…`;
}

// The marks a cut leaves at its end say nothing before the ellipsis.
function trimEnd(parts) {
  let end = parts.length;
  while (end > 0 && (isPause(parts[end - 1]) || SENTENCE_ENDS.has(parts[end - 1]))) end -= 1;
  return parts.slice(0, end).join('');
}

/**
 * What a message is read as under the record's speech settings, or '' when
 * nothing of it is left to read. Only the content and the sender's name
 * ever go into the text.
 */
export function speechText(message, settings) {
  const content = cleanSpeechText(message?.content);
  if (content === '') return '';
  const sender = typeof message.authorName === 'string' ? cleanSpeechText(message.authorName) : '';
  const template = SPEECH_TEMPLATES.includes(settings.speechTemplate) ? settings.speechTemplate : SPEECH_TEMPLATES[0];
  const fields = { sender, content };
  // Only the template's own fields are filled: braces in a name or a
  // message stay text.
  const text = sender === '' ? content : template.replace(/\{(sender|content)\}/g, (_, name) => fields[name]);
  return cutSpeechText(text, settings.speechMaxLength ?? SPEECH_RANGES.speechMaxLength.high);
}

const CHINESE_LANGUAGE = /^(?:zh|cmn)(?:$|[-_])/i;
const CHINESE_NAME = /chinese|mandarin|中文|普通话|汉语|國語|国语/i;

/** Whether a listed voice speaks Chinese, by its language or, where it has none, its name. */
export function isChineseVoice(voice) {
  return CHINESE_LANGUAGE.test(voice?.language ?? '') || CHINESE_NAME.test(voice?.name ?? '');
}

/** The voice "自动" stands for: the first Chinese voice listed, else the platform's default (''). */
export function automaticVoice(voices) {
  return voices.find(isChineseVoice)?.id ?? '';
}

/**
 * What waits to be read, at most `limit` texts; a text offered beyond that
 * is not read, and counted.
 */
export class SpeechQueue {
  #texts = [];
  /** Texts not read because the queue was full, since it was last cleared. */
  skipped = 0;

  get size() {
    return this.#texts.length;
  }

  /** Queues `text` unless `limit` texts wait already; says whether it was queued. */
  push(text, limit) {
    if (this.#texts.length >= limit) {
      this.skipped += 1;
      return false;
    }
    this.#texts.push(text);
    return true;
  }

  /** The oldest waiting text, taken out; undefined when none waits. */
  shift() {
    return this.#texts.shift();
  }

  /** Drops every waiting text and starts the count of skipped ones again. */
  clear() {
    this.#texts = [];
    this.skipped = 0;
  }
}
