// Reading the settings form into a record: every number is rounded and
// clamped to its range here, so a typed value never reaches the overlay
// unchecked. No DOM here; the controller hands over the fields' texts.

import { DEFAULT_SETTINGS, normalizeBaseUrl } from './settings.js';

// A decimal number as people type it: sign, digits, fraction, exponent.
// Number() alone would also take "0x1f", "0b1" and "Infinity".
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?$/i;

export const DISPLAY_AREAS = ['quarter', 'half', 'full'];

/**
 * A whole number from a field's text: blank reads as 0, unreadable text
 * gives the default, and the rounded value (halves go up) is clamped.
 * An emptied field therefore gives the lower bound, not the default.
 */
export function clampField(text, low, high, fallback) {
  const trimmed = String(text ?? '').trim();
  const value = trimmed === '' ? 0 : DECIMAL.test(trimmed) ? Number(trimmed) : NaN;
  if (!Number.isFinite(value)) return fallback;
  // + 0 turns the -0 that rounding -0.5 gives into 0.
  return Math.min(Math.max(Math.round(value) + 0, low), high);
}

/**
 * The record that the form's texts describe, over the current record. The
 * member, channel and token come from the current record, and so does any
 * field this version does not know (a newer version's record survives a
 * save). The form has no base-URL field, so the base URL goes back to the
 * default.
 */
export function settingsFromForm(fields, current) {
  return {
    ...current,
    apiBaseUrl: normalizeBaseUrl(DEFAULT_SETTINGS.apiBaseUrl),
    fontSize: clampField(fields.fontSize, 18, 72, 32),
    speed: clampField(fields.speed, 6, 30, 14),
    density: clampField(fields.density, 3, 14, 8),
    displayArea: DISPLAY_AREAS.includes(fields.displayArea) ? fields.displayArea : 'full',
    opacity: clampField(fields.opacity, 20, 100, 100),
    color: fields.color || '#ffffff',
    blockedWords: String(fields.blockedWords ?? '').trim(),
  };
}
