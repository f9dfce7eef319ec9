import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { LINE_SPACING, chooseLane } from '../../pages/assets/lanes.js';

// A stage 1000px wide. A lane's last line is { right, speed }: its right edge
// now, from the stage's left edge, and its pixels per second.
const W = 1000;
const entering = { right: 1010, speed: 100 }; // its tail is still beyond the right edge
const touching = { right: W - LINE_SPACING + 1, speed: 100 }; // in, but too close
// In, 400px ahead, 6 s before its right edge leaves the stage at the left.
const ahead = { right: 600, speed: 100 };
const gone = { right: -40, speed: 100 }; // still on its way out, past the left edge

describe('chooseLane', () => {
  const cases = [
    // [what, mode, counter, lane count, lanes, new line's speed, lane]
    ['an empty overlay: the top lane', 'avoid-overlap', 5, 8, [], 100, 0],
    ['the first free lane from the top', 'avoid-overlap', 5, 8, [entering, touching, undefined, ahead], 100, 2],
    ['a lane whose line is far enough ahead', 'avoid-overlap', 5, 8, [entering, ahead], 100, 1],
    ['a lane whose line has left the stage', 'avoid-overlap', 5, 4, [entering, gone], 500, 1],
    ['no free lane: rotation', 'avoid-overlap', 10, 4, [entering, touching, entering, entering], 100, 2],
    ['rotation, whatever is free', 'rotate', 10, 4, [], 100, 2],
    ['an unknown mode rotates', 'sideways', 3, 4, [], 100, 3],

    // Mixed speeds: a faster line must not catch up within the 6 s the line
    // ahead still needs; 376px of room (400 less the spacing) allows 62.67 px/s more.
    ['a slower new line behind a close one', 'avoid-overlap', 0, 2, [{ right: W - LINE_SPACING, speed: 100 }], 50, 0],
    ['a faster new line that stays behind', 'avoid-overlap', 0, 2, [ahead], 162, 0],
    ['a faster new line that would catch up', 'avoid-overlap', 0, 2, [ahead], 163, 1],
    ['a much faster line, everywhere', 'avoid-overlap', 7, 2, [ahead, ahead], 400, 1],

    // The lane count changed while lines fly.
    ['more lanes: a new lane is free', 'avoid-overlap', 3, 5, [entering, entering, entering], 100, 3],
    ['fewer lanes: lanes beyond the count are no choice', 'avoid-overlap', 4, 3, [entering, entering, entering, undefined], 100, 1],
    ['fewer lanes: a kept lane is', 'avoid-overlap', 4, 3, [entering, entering, ahead, entering, entering], 100, 2],
  ];
  for (const [what, mode, counter, laneCount, lanes, speed, lane] of cases) {
    it(`${what}: lane ${lane}`, () => {
      assert.equal(chooseLane({ mode, counter, laneCount, lanes, speed, stageWidth: W }), lane);
    });
  }
});
