// The browser source end to end: murra-danmaku.exe under Wine serves the
// overlay on loopback (Wine's sockets are the build machine's), and Debian's
// Chromium, as OBS would, loads the URL the program answered and draws the
// lines the control page broadcasts. The Windows half is the gtest
// BrowserSourceInChromium in win32_tests (browser_source_chromium_test.cpp):
// it plays the control page through the fake runtime, writes the URL, the
// settings and the lines into a folder of ours, restarts the program when
// told to (a file `restart` there), and ends it once the page has gone. Run by ctest from windows/CMakeLists.txt, with
//   MURRA_WIN32_TESTS  the built win32_tests.exe
//   MURRA_WINE         Wine's loader
//   MURRA_RUN_UNDER_WINE  windows/run_under_wine

import { strict as assert } from 'node:assert';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, it } from 'node:test';

import { launchBrowser } from '../browser/lib/browser.js';

const WAIT_MS = 60_000;
// A restart under Wine: the port the last run held may be refused for as
// long as the build machine keeps its connections in TIME_WAIT.
const RESTART_MS = 150_000;
// Longer than the Windows half waits for the page to come or go.
const STOP_MS = 40_000;

let folder;
let windowsHalf;
let windowsOutput = '';
let windowsExit;
let browser;

before(async () => {
  folder = await mkdtemp(join(tmpdir(), 'murra-browser-source-'));
  const { MURRA_WIN32_TESTS, MURRA_WINE, MURRA_RUN_UNDER_WINE } = process.env;
  assert.ok(MURRA_WIN32_TESTS && MURRA_WINE && MURRA_RUN_UNDER_WINE, 'run by ctest (see the top of this file)');
  windowsHalf = spawn(
    MURRA_RUN_UNDER_WINE,
    [MURRA_WINE, MURRA_WIN32_TESTS, '--gtest_filter=BrowserSourceInChromium.*'],
    {
      // Wine's drive Z: is this machine's root.
      env: { ...process.env, MURRA_BROWSER_SOURCE_HANDOVER: `Z:${folder.replaceAll('/', '\\')}` },
      stdio: ['ignore', 'pipe', 'pipe'],
      // A group of its own, so that a run that stops early ends Wine's
      // process too, and with it the program in its job.
      detached: true,
    },
  );
  windowsHalf.stdout.on('data', (chunk) => (windowsOutput += chunk));
  windowsHalf.stderr.on('data', (chunk) => (windowsOutput += chunk));
  windowsExit = new Promise((resolve) => windowsHalf.on('exit', (code, signal) => resolve(code ?? signal)));
});

after(async () => {
  // With the browser gone the Windows half ends by itself, and takes down
  // what it set up (the program, the fake runtime's registration); it is
  // stopped only when it does not.
  await browser?.close();
  if (windowsHalf) {
    const ended = await Promise.race([windowsExit.then(() => true), delay(STOP_MS, false, { ref: false })]);
    if (!ended) process.kill(-windowsHalf.pid, 'SIGTERM');
    await windowsExit;
  }
  await rm(folder, { recursive: true, force: true });
});

// What the Windows half handed over, once it has; fails if it ended first.
async function handover() {
  const deadline = Date.now() + WAIT_MS;
  let ended = false;
  windowsExit.then(() => (ended = true));
  while (Date.now() < deadline) {
    try {
      return JSON.parse(await readFile(join(folder, 'browser-source.json'), 'utf8'));
    } catch (error) {
      if (error.code !== 'ENOENT') throw error;
    }
    assert.ok(!ended, `the Windows half ended before it handed over:\n${windowsOutput}`);
    await delay(100);
  }
  assert.fail(`no handover within ${WAIT_MS} ms:\n${windowsOutput}`);
}

it("draws the lines of the Windows program's control page at the URL it answered, and again after a restart", async () => {
  const { url, settings, line, laterSettings, laterLine } = await handover();
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);

  browser = await launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1280, height: 720 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  await page.evaluate(() => {
    window.sameDocument = true;
  });

  // Visible, not merely in the document: the overlay is shown, and the
  // source shows what the overlay shows.
  const drawn = async (message, timeout = WAIT_MS) => {
    const item = page.locator('#danmaku-stage .danmaku-item', { hasText: message.content });
    await item.first().waitFor({ state: 'visible', timeout });
    return item.first().evaluate((node) => {
      const style = getComputedStyle(node);
      return { text: node.textContent, color: style.color, fontSize: style.fontSize };
    });
  };
  assert.deepEqual(await drawn(line), {
    text: `${line.authorName}: ${line.content}`,
    color: 'rgb(0, 255, 0)',
    fontSize: `${settings.fontSize}px`,
  });

  // The program quits and starts again; the page reconnects by itself and
  // takes the settings and lines of the new run.
  await writeFile(join(folder, 'restart'), '');
  assert.deepEqual(await drawn(laterLine, RESTART_MS), {
    text: `${laterLine.authorName}: ${laterLine.content}`,
    color: 'rgb(255, 0, 255)',
    fontSize: `${laterSettings.fontSize}px`,
  });
  assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was reloaded');
  assert.deepEqual(errors, []);

  // Gone from the program's sources, the Windows half ends the program.
  await browser.close();
  browser = undefined;
  assert.equal(await windowsExit, 0, windowsOutput);
  assert.match(windowsOutput, /\[ {2}PASSED {2}\] 1 test/, windowsOutput);
});
