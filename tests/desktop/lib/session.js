// A program run for the reliability and flow tests: the program with its
// control page under the inspector, and the means to follow what the overlay
// draws and what the pills say.

import { startProgram } from './program.js';
import { waitFor } from './processes.js';
import { clickElement, waitForViewable, waitForWindow } from './x11.js';

/** Records every line the overlay page adds, in order, as window.drawn. */
export const RECORD_DRAWN = `(() => {
  window.drawn = [];
  new MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) window.drawn.push(node.textContent);
  }).observe(document.getElementById('danmaku-stage'), { childList: true });
  return true;
})()`;

/**
 * Starts the program (in `options.home`, or a new one) and waits until its
 * control window is on screen. With `member`, waits until that stored
 * member's stream is open.
 */
export async function startSession(desktop, options = {}) {
  const program = await startProgram(desktop, options);
  const control = await program.inspect('murra://app/index.html');
  const mainId = await waitForWindow(desktop, '^MURRA Danmaku$');
  if (!options.hidden) await waitForViewable(desktop, mainId);
  const session = {
    program,
    control,
    mainId,
    overlay: null,
    until: (expression, what, timeout = 15000) => waitFor(() => session.control.evaluate(expression), { what, timeout }),
    click: (selector) => clickElement(desktop, mainId, session.control, selector),
    pill: () => session.control.evaluate(`document.getElementById('settings-status').textContent`),
    /** Inspects the overlay page (again, after a reload) and records what it draws. */
    async watchOverlay() {
      session.overlay = await program.inspect('murra://app/danmaku.html');
      await session.overlay.evaluate(RECORD_DRAWN);
      return session.overlay;
    },
    drawn: () => session.overlay.evaluate('window.drawn'),
    async waitForDrawn(text, what = `the line "${text}"`) {
      return waitFor(async () => (await session.drawn()).includes(text), { what, timeout: 20000 });
    },
    /** Reconnects to the control page, as after its process died. */
    async reinspect() {
      session.control.close();
      session.control = await program.inspect('murra://app/index.html');
      return session.control;
    },
  };
  return session;
}
