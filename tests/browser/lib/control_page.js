// The control page in a browser context with the shell shimmed, and the
// small reads and waits that tests of its views make.

import { after, afterEach, before, beforeEach } from 'node:test';

import { waitFor } from '../../desktop/lib/processes.js';
import { launchBrowser } from './browser.js';
import { startPagesServer } from './pages_server.js';
import { startService } from './service.js';
import { ShellShim } from './shell_shim.js';

export const SETTINGS_KEY = 'murra-danmaku-settings';

/**
 * Opens index.html with `settings` stored, on a shell that answers
 * `answers`. Gives the shell, the page and the errors its console reports.
 */
export async function openControlPage(context, server, { settings, answers }) {
  const shell = new ShellShim();
  Object.assign(shell.answers, answers);
  await shell.attach(context);
  await context.addInitScript(({ key, text }) => localStorage.setItem(key, text), { key: SETTINGS_KEY, text: JSON.stringify(settings) });
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
  await page.goto(`${server.origin}/index.html`);
  return { shell, page, consoleErrors };
}

/** Reads of the page and the shell that `page()` and `shell()` give at the time of the call. */
export function controlPageHelpers(page, shell) {
  const read = (expression) => page().evaluate(expression);
  const shown = () => read(`['identity-view', 'settings-view', 'more-settings-view'].filter((id) => !document.getElementById(id).hidden)`);
  return {
    read,
    until: (expression, what) => waitFor(() => page().evaluate(expression), { what, timeout: 8000 }),
    argsOf: (cmd) => shell().calls.filter((call) => call.cmd === cmd).map((call) => call.args),
    commands: () => shell().commands.map((c) => c.cmd),
    stored: async () => JSON.parse(await read(`localStorage.getItem('${SETTINGS_KEY}')`)),
    note: (id) => read(`[document.getElementById('${id}-note').textContent, document.getElementById('${id}-note').dataset.tone ?? null]`),
    value: (id) => read(`document.getElementById('${id}').value`),
    shown,
    // On the shell's side; a fault must fail the test, not hang it.
    called: (check, what = 'the shell to be called') => waitFor(check, { what, timeout: 8000 }),
    later: (ms) => read(`new Promise((resolve) => setTimeout(resolve, ${ms}))`),
    // Waits for the stored member's settings view, and opens "更多设置" from it.
    async openMoreSettings(name) {
      await waitFor(() => page().evaluate(`document.getElementById('selected-member-name').textContent === ${JSON.stringify(name)}`), {
        what: 'the restored member', timeout: 8000,
      });
      await page().click('#open-more-settings');
      const views = await shown();
      if (views.join() !== 'more-settings-view') throw new Error(`"更多设置" did not open: ${views}`);
    },
  };
}

/**
 * Sets up, in the calling describe, a local service, the pages server and a
 * browser for the whole suite, and for each test the member Alice and a
 * fresh 660×600 context. `suite.open()` starts the control page in that
 * context with `settings` stored, on a shell that answers `answers` (the
 * suite's own unless given); `suite.shell`, `suite.page` and
 * `suite.consoleErrors` are then that page's. The helpers of
 * controlPageHelpers come with it.
 */
export function controlPageSuite({ settings: suiteSettings, answers: suiteAnswers = {} }) {
  const suite = {
    newContext: () => suite.browser.newContext({ viewport: { width: 660, height: 600 } }),
    async open({ settings = suiteSettings, answers = suiteAnswers } = {}) {
      Object.assign(suite, await openControlPage(suite.context, suite.server, { settings, answers }));
    },
    ...controlPageHelpers(() => suite.page, () => suite.shell),
  };
  before(async () => {
    suite.service = await startService();
    suite.server = await startPagesServer({ apiBase: suite.service.base });
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.stop();
    await suite.service?.stop();
  });
  beforeEach(async () => {
    await suite.service.reset();
    await suite.service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    suite.context = await suite.newContext();
  });
  afterEach(async () => {
    await suite.context?.close();
  });
  return suite;
}
