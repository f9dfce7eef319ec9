import { strict as assert } from 'node:assert';
import { access } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { handoverMessage, instanceSocket, peer } from './lib/instance.js';
import { makeHome, startProgram } from './lib/program.js';
import { atStopAll, run, stopAll, waitFor } from './lib/processes.js';
import { findWindows, waitForViewable, waitForWindow, windowInfo, xdotool } from './lib/x11.js';

const invoke = (page, cmd) => page.evaluate(`webkit.messageHandlers.murra.postMessage(${JSON.stringify({ cmd })})`);

async function newHome() {
  const home = await makeHome();
  atStopAll(home.remove);
  return home;
}

// The running instance: started, its control window shown by its page.
async function startRunning(desktop, home) {
  const program = await startProgram(desktop, { home });
  const page = await program.inspect('murra://app/index.html');
  const id = await waitForWindow(desktop, '^MURRA Danmaku$');
  await waitForViewable(desktop, id);
  return { program, page, id };
}

async function hide(desktop, page, id) {
  assert.equal(await invoke(page, 'hide_main_window'), null);
  await waitForViewable(desktop, id, false);
}

// The exit of a later start, or a failure once it has taken far longer than
// any start should: a hang must fail the test, not stall it.
function ended(program, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} is still running`)), 15000);
  });
  return Promise.race([program.exited, limit]).finally(() => clearTimeout(timer));
}

describe('single instance', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  it('hands a second start over: the hidden or minimized window comes back, the start ends with 0', async () => {
    const home = await newHome();
    const { program, page, id } = await startRunning(desktop, home);
    await page.evaluate('window.marker = 1');
    await hide(desktop, page, id);

    // Its arguments are handed over and ignored.
    const second = await startProgram(desktop, { home, args: ['exit_app', '--hide'] });
    assert.deepEqual(await ended(second, 'the second start'), { code: 0, signal: null });
    await waitForViewable(desktop, id);
    assert.deepEqual(await findWindows(desktop, '^MURRA Danmaku$'), [id]);
    assert.deepEqual([...second.stdout, ...second.stderr], []);
    await second.stop();

    await xdotool(desktop, 'windowminimize', '--sync', id);
    const third = await startProgram(desktop, { home });
    assert.deepEqual(await ended(third, 'the third start'), { code: 0, signal: null });
    await waitFor(async () => !(await windowInfo(desktop, id)).states.includes('_NET_WM_STATE_HIDDEN'), {
      what: 'the window to be restored',
    });
    assert.equal(await page.evaluate('window.marker'), 1); // the same page, not reloaded
    assert.equal(program.handle.child.exitCode, null);
    await third.stop();
    await program.stop();
  });

  it('shows the window with its close dialog still open', async () => {
    const home = await newHome();
    const { program, page, id } = await startRunning(desktop, home);
    await page.evaluate('window.marker = 1');
    // As Alt+F4 does: the window hides and its page opens the close dialog.
    await run('wmctrl', ['-i', '-c', id], { env: desktop.env });
    await waitForViewable(desktop, id, false);
    const dialogOpen = 'document.getElementById("close-dialog")?.hidden === false';
    await waitFor(() => page.evaluate(dialogOpen), { what: 'the close dialog' });

    const second = await startProgram(desktop, { home });
    assert.deepEqual(await ended(second, 'the second start'), { code: 0, signal: null });
    await waitForViewable(desktop, id);
    assert.equal(await page.evaluate(dialogOpen), true);
    assert.equal(await page.evaluate('window.marker'), 1);
    await second.stop();
    await program.stop();
  });

  it('keeps its files in the data folder without a runtime folder, and in folders of any length', async () => {
    const home = await newHome();
    const deep = join(home.folder, 'runtime', 'a-folder-name-long-enough-that'.repeat(4));
    for (const [env, folder] of [
      [{ XDG_RUNTIME_DIR: '' }, home.env.XDG_DATA_HOME],
      // Past the 108 bytes a socket address holds.
      [{ XDG_RUNTIME_DIR: deep }, deep],
    ]) {
      const program = await startProgram(desktop, { home, env });
      const page = await program.inspect('murra://app/index.html');
      const id = await waitForWindow(desktop, '^MURRA Danmaku$');
      await hide(desktop, page, id);
      await access(join(folder, 'app.murra.danmaku', 'instance.sock'));
      const second = await startProgram(desktop, { home, env });
      assert.deepEqual(await ended(second, 'the second start'), { code: 0, signal: null });
      await waitForViewable(desktop, id);
      await second.stop();
      await program.stop();
    }
  });

  it('leaves exactly one instance of twenty simultaneous starts', async () => {
    const home = await newHome();
    const started = Date.now();
    const programs = await Promise.all(Array.from({ length: 20 }, () => startProgram(desktop, { home })));
    const ended = () => programs.filter((program) => program.handle.child.exitCode !== null);
    // Two instances would never let nineteen of them end.
    await waitFor(() => ended().length === 19, { timeout: 60000, what: 'nineteen of the twenty starts to end' });
    const settled = Date.now() - started;
    for (const program of ended()) assert.deepEqual(await program.exited, { code: 0, signal: null });
    const id = await waitForWindow(desktop, '^MURRA Danmaku$');
    await waitForViewable(desktop, id);
    assert.deepEqual(await findWindows(desktop, '^MURRA Danmaku$'), [id]);
    const unanswered = ended().filter((program) => program.stderr.some((line) => /did not answer/.test(line)));
    console.log(`twenty starts settled in ${settled} ms; ${unanswered.length} found no answer`);
    for (const program of programs) await program.stop();
  });

  it('starts after an instance killed with SIGKILL, past the socket it left', async () => {
    const home = await newHome();
    const first = await startRunning(desktop, home);
    first.program.handle.child.kill('SIGKILL');
    await first.program.exited;
    await first.program.stop();
    await access(instanceSocket(home)); // left behind

    const second = await startRunning(desktop, home);
    assert.equal(second.program.handle.child.exitCode, null);
    await hide(desktop, second.page, second.id);
    const third = await startProgram(desktop, { home });
    assert.deepEqual(await ended(third, 'the start after the new instance'), { code: 0, signal: null });
    await waitForViewable(desktop, second.id);
    await third.stop();
    await second.program.stop();
  });

  it('ends a start whose running instance is hung, saying so', async () => {
    const home = await newHome();
    const { program, id } = await startRunning(desktop, home);
    program.handle.child.kill('SIGSTOP');
    try {
      const second = await startProgram(desktop, { home });
      assert.deepEqual(await ended(second, 'the start beside a hung instance'), { code: 0, signal: null });
      console.log(`the start beside a hung instance ended after ${Date.now() - second.started} ms`);
      assert.match(second.stderr.join('\n'), /already running but did not answer/);
      await second.stop();
    } finally {
      program.handle.child.kill('SIGCONT');
    }
    await waitForViewable(desktop, id);
    assert.equal(program.handle.child.exitCode, null);
    await program.stop();
  });

  it('turns away malformed and stalled peers and still takes the next hand-over', async () => {
    const home = await newHome();
    const { program, page, id } = await startRunning(desktop, home);
    await hide(desktop, page, id);
    const socket = instanceSocket(home);

    const stalled = await peer(socket);
    const stranger = await peer(socket);
    await stranger.send('GET / HTTP/1.1\r\n\r\n');
    assert.equal(await stranger.answer(), ''); // closed, unanswered
    const oversized = await peer(socket);
    await oversized.send(Buffer.concat([Buffer.from('MDI1'), Buffer.from([0xff, 0xff, 0xff, 0x7f])]));
    assert.equal(await oversized.answer(), '');

    // A valid message that arrives in pieces is read to its end.
    const slow = await peer(socket);
    const message = handoverMessage(['murra-danmaku'], '/');
    await slow.send(message.subarray(0, 5));
    // Time for the program to read the first piece on its own.
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal((await windowInfo(desktop, id)).viewable, false);
    await slow.send(message.subarray(5));
    assert.equal(await slow.answer(), 'k');
    await waitForViewable(desktop, id);
    stalled.destroy();
    await program.stop();
  });
});
