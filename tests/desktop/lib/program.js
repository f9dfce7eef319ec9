// Runs the real program on a test desktop, with a throwaway data folder and
// WebKit's inspector on a free port.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

import { PageInspector } from './devtools.js';
import { atStopAll, freePort, startProcess, waitFor } from './processes.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const programPath = process.env.MURRA_PROGRAM ?? join(root, 'build', 'murra-danmaku');
/** The desktop tests' X11 and D-Bus probes, built beside the program. */
export const helperPath = process.env.MURRA_DESKTOP_HELPER ?? join(dirname(programPath), 'murra-desktop-helper');

/** A fresh set of XDG folders, as a first start on a new account has. */
export async function makeHome() {
  const folder = await mkdtemp(join(tmpdir(), 'murra-home-'));
  return {
    folder,
    env: {
      XDG_DATA_HOME: join(folder, 'data'),
      XDG_CACHE_HOME: join(folder, 'cache'),
      XDG_CONFIG_HOME: join(folder, 'config'),
      XDG_RUNTIME_DIR: join(folder, 'runtime'),
      HOME: folder,
    },
    // Retried: a web engine process that outlived the program may still be
    // writing its caches for a moment.
    remove: () => rm(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 }),
  };
}

function collectLines(stream, lines, waiters) {
  createInterface({ input: stream }).on('line', (line) => {
    lines.push(line);
    for (const waiter of [...waiters]) {
      if (waiter.pattern.test(line)) {
        waiters.delete(waiter);
        waiter.resolve(line);
      }
    }
  });
}

/**
 * Starts the program. `env` is added to the desktop's environment; pass
 * `home` from makeHome() to choose the data folders (a new one otherwise);
 * `program` names another binary than this checkout's build; `args` are
 * passed on its command line.
 */
export async function startProgram(desktop, { home, env = {}, program = programPath, args = [] } = {}) {
  const ownHome = !home;
  home ??= await makeHome();
  const removeHome = ownHome ? atStopAll(home.remove) : async () => {};
  const port = await freePort();
  const programEnv = {
    ...(desktop?.env ?? process.env),
    ...home.env,
    NO_AT_BRIDGE: '1',
    // No session bus here, and none may be started on our behalf.
    DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/murra-test-bus',
    WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
    ...env,
  };
  const started = Date.now();
  const handle = startProcess(program, args, { env: programEnv });
  const stdout = [];
  const stderr = [];
  const waiters = new Set();
  collectLines(handle.child.stdout, stdout, waiters);
  collectLines(handle.child.stderr, stderr, waiters);

  return {
    handle,
    pid: handle.pid,
    port,
    home,
    started,
    stdout,
    stderr,
    exited: handle.exited,
    /** Resolves with the first output line (either stream) matching pattern. */
    waitForLine(pattern, { timeout = 15000 } = {}) {
      const seen = [...stdout, ...stderr].find((line) => pattern.test(line));
      if (seen) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const waiter = { pattern, resolve };
        waiters.add(waiter);
        setTimeout(() => {
          if (waiters.delete(waiter)) reject(new Error(`no output line matched ${pattern}`));
        }, timeout);
      });
    },
    /** An inspector on the page whose URL contains urlPart, once it has loaded. */
    async inspect(urlPart) {
      // Right after a page's process died its old entry may still be listed,
      // and it never answers: try again until a living page does. A page
      // reloaded after a crash first shows an empty document that is already
      // complete: only the page's own address counts.
      const ready = `document.readyState === "complete" && location.href.includes(${JSON.stringify(urlPart)})`;
      return waitFor(async () => {
        const page = await PageInspector.connect(port, urlPart);
        const loaded = await page.evaluate(ready, { timeout: 3000 }).catch(() => false);
        if (loaded) return page;
        page.close();
        return null;
      }, { what: `${urlPart} to load`, timeout: 20000 });
    },
    async stop() {
      await handle.stop();
      await removeHome();
    },
  };
}
