import { strict as assert } from 'node:assert';
import { access } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { makeHome, startProgram } from './lib/program.js';
import { atStopAll, stopAll } from './lib/processes.js';

describe('process start', () => {
  let desktop;
  before(async () => {
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
  });

  it('serves the control page from the page table and logs its console to stdout', async () => {
    const program = await startProgram(desktop);
    const page = await program.inspect('murra://app/index.html');
    assert.equal(await page.evaluate('location.href'), 'murra://app/index.html');
    assert.equal(
      await page.evaluate('fetch("/assets/bridge.js").then((r) => r.headers.get("content-type"))'),
      'text/javascript',
    );
    // Requests go through the same lookup as murra-pages: percent-decoding,
    // fallbacks and sniffing happen on the real scheme too.
    const served = await page.evaluate(`Promise.all(['/%69ndex.html', '/danmaku', '/assets/missing.js'].map(async (path) => {
      const response = await fetch(path);
      const text = await response.text();
      return [response.headers.get('content-type'), text.match(/<title>(.*)<\\/title>/)[1]];
    }))`);
    assert.deepEqual(served, [
      ['text/html', 'MURRA Danmaku'],
      ['text/html', 'MURRA Danmaku Overlay'],
      ['text/html', 'MURRA Danmaku'],
    ]);
    await page.evaluate('console.log("console reaches stdout")');
    await program.waitForLine(/CONSOLE LOG console reaches stdout/);
    page.close();
    await program.stop();
  });

  it('keeps page storage in its data folder between runs', async () => {
    const home = await makeHome();
    atStopAll(home.remove);
    const first = await startProgram(desktop, { home });
    let page = await first.inspect('index.html');
    await page.evaluate('localStorage.setItem("murra-test", "kept")');
    page.close();
    await first.stop();

    await access(join(home.env.XDG_DATA_HOME, 'app.murra.danmaku', 'webview'));
    const second = await startProgram(desktop, { home });
    page = await second.inspect('index.html');
    assert.equal(await page.evaluate('localStorage.getItem("murra-test")'), 'kept');
    page.close();
    await second.stop();
    await home.remove();
  });

  it('ends with code 0 when a page quits it', async () => {
    const program = await startProgram(desktop);
    const page = await program.inspect('index.html');
    page.evaluate('window.webkit.messageHandlers.murra.postMessage({ cmd: "exit_app" })').catch(() => {});
    assert.deepEqual(await program.exited, { code: 0, signal: null });
    page.close();
    await program.stop();
  });

  it('ends with code 101 and its reason when there is no display', async () => {
    const program = await startProgram(null, { env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
    await program.waitForLine(/^failed to run MURRA danmaku desktop: cannot open display/);
    assert.deepEqual(await program.exited, { code: 101, signal: null });
    await program.stop();
  });
});
