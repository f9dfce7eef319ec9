// Which lane a new line takes. Pure: the overlay measures the lines in
// flight and hands their state over, so the choice can be checked as a table.

export const LANE_MODES = ['rotate', 'avoid-overlap'];

// Every line travels the stage's width, its own width and this much more.
export const PATH_EXTRA = 80;

// Room kept between two lines of one lane, so that they never touch.
export const LINE_SPACING = 24;

/** Pixels per second of a line `width` wide crossing a stage `stageWidth` wide in `seconds`. */
export function lineSpeed(stageWidth, width, seconds) {
  return (stageWidth + width + PATH_EXTRA) / seconds;
}

/**
 * Whether a lane is free for a new line of speed `speed`: the lane is empty,
 * or its last line has fully entered and is far enough ahead that the new
 * line does not catch up with it before it has left the stage at the left.
 * `last` is that line's right edge now (`right`, from the stage's left edge)
 * and its speed.
 */
function laneIsFree(last, speed, stageWidth) {
  if (!last) return true;
  const gap = stageWidth - last.right;
  if (!(gap >= LINE_SPACING)) return false;
  if (speed <= last.speed) return true;
  // Until its right edge reaches the stage's left edge; after that an overlap
  // is out of sight.
  const leavesIn = Math.max(last.right, 0) / last.speed;
  return gap - (speed - last.speed) * leavesIn >= LINE_SPACING;
}

/**
 * The lane of the next line.
 * - `mode`: "avoid-overlap" looks for a free lane; anything else rotates.
 * - `counter`: the rotation counter (how many lines were drawn before).
 * - `laneCount`: the current number of lanes.
 * - `lanes[i]`: the last line still in flight in lane i, { right, speed }, or
 *   nothing. Lanes at or beyond `laneCount` (the count just shrank) are not
 *   candidates.
 * - `speed`: the new line's speed; `stageWidth`: the stage's width.
 * Without a free lane, rotation decides: nothing waits and nothing is dropped.
 */
export function chooseLane({ mode, counter, laneCount, lanes = [], speed, stageWidth }) {
  if (mode === 'avoid-overlap') {
    for (let lane = 0; lane < laneCount; lane++) {
      if (laneIsFree(lanes[lane], speed, stageWidth)) return lane;
    }
  }
  return counter % laneCount;
}
