// Helper processes started by tests: each is recorded by PID and stopped by PID.

import { spawn, execFile } from 'node:child_process';
import { once } from 'node:events';
import { readdir, readFile } from 'node:fs/promises';
import { createServer } from 'node:net';

const started = new Set();
const cleanups = new Set();

/** Runs fn at the next stopAll(), unless the returned function runs it first. */
export function atStopAll(fn) {
  let done = false;
  const once = async () => {
    if (done) return;
    done = true;
    cleanups.delete(once);
    await fn();
  };
  cleanups.add(once);
  return once;
}

/** Spawns a helper and records it; `stop()` ends it and waits for it. */
export function startProcess(command, args = [], options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  const handle = {
    child,
    pid: child.pid,
    exited,
    async stop(signal = 'SIGTERM') {
      if (child.exitCode === null && child.signalCode === null) {
        // Its own helpers (a web engine's processes, say) outlive it briefly;
        // they are stopped too, so nothing of a test is left running.
        const helpers = await descendants(child.pid);
        child.kill(signal);
        const timer = setTimeout(() => child.kill('SIGKILL'), 3000);
        await exited;
        clearTimeout(timer);
        await waitForEnd(helpers);
      }
      started.delete(handle);
    },
  };
  started.add(handle);
  exited.then(() => started.delete(handle));
  return handle;
}

/** PIDs of every process below pid, read from /proc. */
export async function descendants(pid) {
  const found = [];
  let tasks = [];
  try {
    tasks = await readdir(`/proc/${pid}/task`);
  } catch {
    return found;
  }
  for (const task of tasks) {
    const text = await readFile(`/proc/${pid}/task/${task}/children`, 'utf8').catch(() => '');
    for (const child of text.split(' ').filter(Boolean).map(Number)) {
      found.push(child, ...(await descendants(child)));
    }
  }
  return found;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Waits for the processes to end by themselves; kills those that do not. */
async function waitForEnd(pids, timeout = 3000) {
  const deadline = Date.now() + timeout;
  while (pids.some(alive) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGKILL');
}

/** Stops every helper still running, newest first. */
export async function stopAll() {
  for (const handle of [...started].reverse()) await handle.stop();
  for (const cleanup of [...cleanups]) await cleanup();
}

process.on('exit', () => {
  for (const handle of started) handle.child.kill('SIGKILL');
});

/** Runs a command to its end; resolves with its standard output. */
export function run(command, args, options = {}) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { encoding: 'utf8', ...options }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${command} ${args.join(' ')}: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

/** Polls `check` until it gives a truthy value; rejects after `timeout` ms. */
export async function waitFor(check, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

/** A TCP port on loopback that nobody listens on right now. */
export async function freePort() {
  const server = createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}
