// `make run`: the program against the bundled danmaku service in demo mode.
//
// With a display, the service starts where the build's pages look for it
// and the program runs until the user quits it; the user picks themself as
// usual. Without a display (CI, a server), everything runs on a virtual
// desktop: a demo member is chosen with a real click on their row, chat flies
// for a few seconds, and pictures of the control window and of the overlay
// over a busy background go to BUILD/demo/. Everything started is stopped.
//
//   node scripts/demo.js [BUILD]

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const build = resolve(process.argv[2] ?? 'build');
process.env.MURRA_PROGRAM ??= join(build, 'murra-danmaku');
process.env.MURRA_PAGES_TOOL ??= join(build, 'murra-pages');
process.env.MURRA_DESKTOP_HELPER ??= join(build, 'murra-desktop-helper');

// Imported once the environment names this build.
const { buildApiBase } = await import('../tests/desktop/lib/build_service.js');
const { startProcess, stopAll } = await import('../tests/desktop/lib/processes.js');

const root = fileURLToPath(new URL('..', import.meta.url));
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/**
 * Starts the demo service at the build's base URL. Resolves with its handle,
 * or with null when the build talks to a remote service or something already
 * listens there (then the program uses that).
 */
async function startDemoService(base) {
  if (base.protocol !== 'http:' || !LOOPBACK.has(base.hostname)) {
    console.log(`This build talks to ${base.origin}; no local service is started.`);
    return null;
  }
  const host = base.hostname.replace(/^\[|\]$/g, '');
  const service = startProcess(process.execPath, [join(root, 'service', 'server.js'), '--demo', '--host', host, '--port', base.port || '80']);
  const lines = createInterface({ input: service.child.stdout });
  const errors = [];
  createInterface({ input: service.child.stderr }).on('line', (line) => errors.push(line));
  const listening = await Promise.race([
    once(lines, 'line').then(([line]) => line),
    service.exited.then(() => null),
  ]);
  if (listening === null) {
    console.log(`The demo service did not start (${errors.join(' ') || 'no reason given'}); using whatever listens at ${base.origin}.`);
    return null;
  }
  console.log(listening);
  return service;
}

async function onThisDisplay(service) {
  const program = spawn(process.env.MURRA_PROGRAM, [], { stdio: 'inherit' });
  const stop = () => program.kill('SIGTERM');
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  const [code] = await once(program, 'exit');
  await service?.stop();
  return code ?? 0;
}

async function onVirtualDesktop() {
  const { startDesktop } = await import('../tests/desktop/lib/desktop.js');
  const { showDemo } = await import('./lib/demo_pictures.js');
  const out = join(build, 'demo');
  await mkdir(out, { recursive: true });
  const desktop = await startDesktop({ tray: true });
  try {
    const pictures = await showDemo(desktop, out);
    console.log(`The program ran on a virtual display. Pictures:\n${pictures.map((p) => `  ${p}`).join('\n')}`);
    return 0;
  } finally {
    await stopAll();
    await desktop.stop();
  }
}

const base = await buildApiBase();
const service = await startDemoService(base);
try {
  const headed = Boolean(process.env.DISPLAY || process.env.WAYLAND_DISPLAY);
  process.exitCode = headed ? await onThisDisplay(service) : await onVirtualDesktop();
} finally {
  await stopAll();
}
