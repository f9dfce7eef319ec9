// How a danmaku line looks beyond size, colour and opacity: its outline, its
// font and the edge of the screen its band starts from. Pure: the overlay
// writes what these give into its custom properties.

export const TEXT_OUTLINES = ['none', 'thin', 'thick'];
export const FONT_WEIGHTS = [400, 600, 800];
export const AREA_ANCHORS = ['top', 'bottom'];

// The lines' font stack when no family is chosen; the stylesheet declares
// the same one.
export const DEFAULT_FONT_STACK = '"Microsoft YaHei UI", "Segoe UI", system-ui, sans-serif';

// Letters, digits and a few marks stand for themselves in a font name; every
// other character of the ASCII range is escaped.
const PLAIN = /^[\p{L}\p{N} _.-]$/u;

/**
 * A text as a CSS string literal. Quotes, backslashes, semicolons, brackets,
 * line ends and every other character that could end the string, the value
 * or the declaration are written as escapes, so that the text stays one name.
 */
export function cssString(text) {
  let literal = '"';
  for (const character of String(text)) {
    const code = character.codePointAt(0);
    // A lone surrogate becomes U+FFFD, as CSS reads its escape anyway.
    const isSurrogate = code >= 0xd800 && code <= 0xdfff;
    literal += PLAIN.test(character) && !isSurrogate ? character : `\\${(isSurrogate ? 0xfffd : code).toString(16)} `;
  }
  return `${literal}"`;
}

/**
 * The lines' font stack: the chosen family first, then the default stack, so
 * that a family that is not installed changes nothing. No family (empty or
 * blank) gives the default stack.
 */
export function fontStack(family) {
  const name = typeof family === 'string' ? family.trim() : '';
  return name === '' ? DEFAULT_FONT_STACK : `${cssString(name)}, ${DEFAULT_FONT_STACK}`;
}

/** The weight of the lines' text: one of FONT_WEIGHTS, else the default 800. */
export function fontWeight(value) {
  return FONT_WEIGHTS.includes(value) ? value : 800;
}

/** The outline of the lines: one of TEXT_OUTLINES, else none. */
export function textOutline(value) {
  return TEXT_OUTLINES.includes(value) ? value : 'none';
}

/**
 * Where the band of lanes begins, as a length for the stage's top: the top
 * edge, or for "bottom" the area's height above the bottom edge, written
 * over the area's custom property so that it follows a change of area.
 */
export function areaTop(anchor) {
  return anchor === 'bottom' ? 'calc(100vh - var(--danmaku-area-height))' : '0px';
}

/** The families offered for the font field: text names, once each, in the order readers expect. */
export function familySuggestions(list) {
  const names = Array.isArray(list) ? list.filter((name) => typeof name === 'string' && name.trim() !== '') : [];
  return [...new Set(names.map((name) => name.trim()))].sort((a, b) => a.localeCompare(b, 'zh-CN'));
}
