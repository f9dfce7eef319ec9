// Runs the program on a virtual desktop, as `make run` does where there is no
// display, and saves what the screen shows to BUILD/demo/.

import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';

import { screenshot, startDesktop } from '../tests/desktop/lib/desktop.js';
import { startProgram } from '../tests/desktop/lib/program.js';
import { stopAll, waitFor, run } from '../tests/desktop/lib/processes.js';

const build = resolve(process.argv[2] ?? 'build');
const out = join(build, 'demo');
await mkdir(out, { recursive: true });

const desktop = await startDesktop();
try {
  const program = await startProgram(desktop, { program: join(build, 'murra-danmaku') });
  const page = await program.inspect('index.html');
  await waitFor(async () => (await run('wmctrl', ['-l'], { env: desktop.env })).includes('MURRA Danmaku'), {
    what: 'the control window',
  });
  const file = join(out, 'control-window.png');
  await screenshot(desktop, file);
  page.close();
  console.log(`The program ran on a virtual display; see ${file}`);
} finally {
  await stopAll();
  await desktop.stop();
}
