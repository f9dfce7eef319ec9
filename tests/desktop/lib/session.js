// A program run for the reliability and flow tests: the program with its
// control page under the inspector, and the means to follow what the overlay
// draws and what the pills say.

import { startProgram } from './program.js';
import { waitFor } from './processes.js';
import { clickElement, waitForViewable, waitForWindow } from './x11.js';

/**
 * Records every line the overlay page adds, in order, as window.drawn, and
 * when it was added (Date.now()) as window.drawnAt.
 */
export const RECORD_DRAWN = `(() => {
  window.drawn = [];
  window.drawnAt = [];
  new MutationObserver((records) => {
    const now = Date.now();
    for (const record of records) {
      for (const node of record.addedNodes) {
        window.drawn.push(node.textContent);
        window.drawnAt.push(now);
      }
    }
  }).observe(document.getElementById('danmaku-stage'), { childList: true });
  return true;
})()`;

/**
 * Records every text the settings view's status pill is given, as
 * window.pills, and when (Date.now()) as window.pillsAt.
 */
export const RECORD_PILL = `(() => {
  window.pills = [];
  window.pillsAt = [];
  const pill = document.getElementById('settings-status');
  new MutationObserver(() => {
    window.pills.push(pill.textContent);
    window.pillsAt.push(Date.now());
  }).observe(pill, { childList: true, characterData: true, subtree: true });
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
    /** Records the pill's texts from now on, as window.pills and window.pillsAt. */
    watchPill: () => session.control.evaluate(RECORD_PILL),
    /**
     * Stores `record` as the page's settings and reloads the control page,
     * so it starts as a later run would find it.
     */
    async store(record) {
      const text = JSON.stringify(JSON.stringify(record));
      // The reload may take the page away before it answers.
      await session.control
        .evaluate(`(window.beforeStore = true, localStorage.setItem('murra-danmaku-settings', ${text}), location.reload(), true)`)
        .catch(() => {});
      // Until the reload has begun, the inspector may still find the old page.
      await waitFor(async () => {
        await session.reinspect();
        return (await session.control.evaluate('window.beforeStore')) !== true;
      }, { what: 'the control page to reload', timeout: 20000 });
      return session.control;
    },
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
