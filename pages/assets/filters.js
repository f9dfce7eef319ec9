// The rules of the display filter beyond empty content: blocked words, of
// which an entry written /…/ is a regular expression, and blocked senders.
// Pure, so that both pages drop exactly the same messages, and the settings
// view can say what is wrong with an entry before a message ever meets it.

// The flags a pattern may carry. The others would change nothing a test of
// one message can see (g, y, d), or mean a different kind of pattern (m, v).
const PATTERN_FLAGS = /^[ius]*$/;
const PATTERN_FORM = /^\/(.+)\/([a-z]*)$/s;
// Only this many characters of a message meet a pattern: a pattern that
// backtracks on a long text would otherwise stall the page on one message.
export const PATTERN_SCOPE = 1000;

/** The entries of a list written with "," or "，" between them: trimmed, non-empty, in order. */
export function splitEntries(text) {
  return String(text ?? '')
    .split(/[,\uFF0C]/)
    .map((entry) => entry.trim())
    .filter((entry) => entry !== '');
}

/**
 * What one blocked-word entry is:
 * - { kind: 'word', word }: any entry not written /…/ with the pattern flags;
 * - { kind: 'pattern', pattern }: a regular expression, ready to test;
 * - { kind: 'invalid', reason }: written as a pattern, but unusable; skipped.
 * An entry that looks like a pattern with other flags stays a word, as it
 * was before patterns existed; `note` says why it is not a pattern.
 */
export function readEntry(entry) {
  const form = PATTERN_FORM.exec(entry);
  if (form === null) return { kind: 'word', word: entry };
  const [, source, flags] = form;
  if (!PATTERN_FLAGS.test(flags)) {
    return { kind: 'word', word: entry, note: `“${entry}” 按普通词屏蔽：正则表达式只支持 i、u、s 标志` };
  }
  let pattern;
  try {
    pattern = new RegExp(source, flags);
  } catch (error) {
    return { kind: 'invalid', reason: `“${entry}” 不是有效的正则表达式（${error.message}），已跳过` };
  }
  // A pattern that matches nothing at all matches every message.
  if (pattern.test('')) return { kind: 'invalid', reason: `“${entry}” 会屏蔽所有弹幕，已跳过` };
  return { kind: 'pattern', pattern };
}

// The second half of a pattern that a comma cut: it ends like a pattern but
// does not begin like one.
const closesCutPattern = (entry) => !entry.startsWith('/') && /\/[a-z]*$/.test(entry);

/**
 * What the blocked-word field should tell the user, one line per entry that
 * is not what it seems: invalid patterns, patterns with flags that are not
 * used, and a pattern that a comma cut in two.
 */
export function blockedWordProblems(text) {
  const entries = splitEntries(text);
  const problems = [];
  entries.forEach((entry, index) => {
    const read = readEntry(entry);
    if (read.kind === 'invalid') problems.push(read.reason);
    else if (read.note) problems.push(read.note);
    else if (read.kind === 'word' && entry.startsWith('/') && entries.slice(index + 1).some(closesCutPattern)) {
      problems.push(`“${entry}” 后面的逗号把表达式分开了：表达式里的逗号请写成 \\x2c`);
    }
  });
  return problems;
}

// Latin letters compare without case; every other character as it is.
const foldLatin = (text) => text.replace(/\p{Script=Latin}+/gu, (letters) => letters.toLowerCase());

function compileRules(blockedWords, blockedAuthors) {
  const words = [];
  const patterns = [];
  for (const entry of splitEntries(blockedWords)) {
    const read = readEntry(entry);
    if (read.kind === 'word') words.push(read.word);
    else if (read.kind === 'pattern') patterns.push(read.pattern);
  }
  return { blockedWords, blockedAuthors, words, patterns, authors: new Set(splitEntries(blockedAuthors).map(foldLatin)) };
}

// Every message goes through the rules, and settings change rarely: the
// rules of the last settings are kept, so patterns are compiled once.
let rules = compileRules('', '');

function rulesOf(settings) {
  const blockedWords = String(settings.blockedWords ?? '');
  const blockedAuthors = typeof settings.blockedAuthors === 'string' ? settings.blockedAuthors : '';
  if (rules.blockedWords !== blockedWords || rules.blockedAuthors !== blockedAuthors) {
    rules = compileRules(blockedWords, blockedAuthors);
  }
  return rules;
}

/** The first `count` characters (code points) of a text. */
function leading(text, count) {
  if (text.length <= count) return text;
  let end = 0;
  for (let taken = 0; taken < count && end < text.length; taken++) {
    end += text.codePointAt(end) > 0xffff ? 2 : 1;
  }
  return text.slice(0, end);
}

/**
 * Whether a message with this trimmed, non-empty content and this sender is
 * blocked: a blocked word occurs in the content (exact substring), a pattern
 * matches its first PATTERN_SCOPE characters, or the trimmed sender's name is
 * a blocked sender. A message without a sender is never blocked for it.
 */
export function isBlocked(content, authorName, settings) {
  const current = rulesOf(settings);
  if (typeof authorName === 'string' && current.authors.size > 0) {
    const name = authorName.trim();
    if (name !== '' && current.authors.has(foldLatin(name))) return true;
  }
  if (current.words.some((word) => content.includes(word))) return true;
  if (current.patterns.length === 0) return false;
  const scope = leading(content, PATTERN_SCOPE);
  return current.patterns.some((pattern) => pattern.test(scope));
}
