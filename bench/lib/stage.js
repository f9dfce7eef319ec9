// Keeping the overlay's stage at a given number of lines in flight, and what
// the overlay page runs to count them and its frames.

import { CHANNEL } from './pipeline.js';

export const SPEED = 14; // seconds a line takes to cross: the default setting

/**
 * Keeps about `lines` lines in flight: one message every SPEED / lines
 * seconds, through the community's stream. Returns the function that stops.
 */
export function feed(community, lines) {
  let sequence = 0;
  const send = () => community.broadcast(CHANNEL, { content: `弹幕 flying line #${++sequence} 😀`, authorName: 'Bench' });
  send();
  const timer = setInterval(send, (SPEED * 1000) / lines);
  return () => clearInterval(timer);
}

/** How many lines are on the stage. */
export const IN_FLIGHT = `document.querySelectorAll('.danmaku-item').length`;

/** The overlay's frames per second over 5 s. */
export const FRAME_RATE = `new Promise((resolve) => {
  let frames = 0;
  const start = performance.now();
  const tick = () => {
    frames += 1;
    if (performance.now() - start < 5000) requestAnimationFrame(tick);
    else resolve(frames / ((performance.now() - start) / 1000));
  };
  requestAnimationFrame(tick);
})`;

export const round = (value, digits = 1) => Math.round(value * 10 ** digits) / 10 ** digits;
