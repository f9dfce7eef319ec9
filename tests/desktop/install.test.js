import { strict as assert } from 'node:assert';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, relative } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { startDesktop } from './lib/desktop.js';
import { programPath, startProgram } from './lib/program.js';
import { run, stopAll } from './lib/processes.js';

describe('cmake --install', () => {
  let prefix;
  let desktop;
  before(async () => {
    prefix = await mkdtemp(join(tmpdir(), 'murra-install-'));
    await run('cmake', ['--install', dirname(programPath), '--prefix', prefix]);
    desktop = await startDesktop();
  });
  after(async () => {
    await stopAll();
    await desktop?.stop();
    await rm(prefix, { recursive: true, force: true });
  });

  it('lays down the program, its web-process extension, the desktop entry and the icons', async () => {
    const files = (await readdir(prefix, { recursive: true, withFileTypes: true }))
      .filter((entry) => entry.isFile())
      .map((entry) => relative(prefix, join(entry.parentPath ?? entry.path, entry.name)));
    assert.ok(files.includes('bin/murra-danmaku'));
    assert.ok(files.some((file) => /^lib\/(.+\/)?murra-danmaku\/libmurra-web-process\.so$/.test(file)), files.join('\n'));
    for (const size of [16, 20, 24, 32, 40, 48, 64, 128, 256]) {
      assert.ok(files.includes(`share/icons/hicolor/${size}x${size}/apps/app.murra.danmaku.png`), `icon ${size}`);
    }
    const entry = join(prefix, 'share/applications/app.murra.danmaku.desktop');
    await run('desktop-file-validate', [entry]);
    const text = await readFile(entry, 'utf8');
    assert.match(text, /^Name=MURRA Danmaku$/m);
    assert.match(text, /^Icon=app\.murra\.danmaku$/m);
    assert.match(text, /^Categories=.*Chat;/m);
  });

  it('runs from where it was installed and finds its extension there', async () => {
    const program = await startProgram(desktop, { program: join(prefix, 'bin', 'murra-danmaku') });
    const page = await program.inspect('murra://app/index.html');
    assert.equal(await page.evaluate('document.title'), 'MURRA Danmaku');
    assert.deepEqual(program.stderr.filter((line) => line.includes('web-process extension')), []);
    await program.stop();
  });
});
