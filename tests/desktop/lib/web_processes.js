// The program's web-engine processes, read from /proc: the web process that
// both windows' pages share, and the network process.

import { readFile, writeFile } from 'node:fs/promises';

import { descendants } from './processes.js';

async function describe(pid) {
  const [comm, stat, status] = await Promise.all([
    readFile(`/proc/${pid}/comm`, 'utf8'),
    readFile(`/proc/${pid}/stat`, 'utf8'),
    readFile(`/proc/${pid}/status`, 'utf8'),
  ]);
  // State and start time are fields 3 and 22, counted after the command's
  // closing bracket.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const kiB = (field) => Number(status.match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))?.[1] ?? 0);
  return {
    pid,
    name: comm.trim(),
    alive: fields[0] !== 'Z',
    started: Number(fields[19]),
    rssKiB: kiB('VmRSS'),
    peakKiB: kiB('VmHWM'), // the largest resident size since start or resetPeak()
  };
}

/** The program's living web processes, oldest first. */
export async function webProcesses(program) {
  const found = [];
  for (const pid of await descendants(program.pid)) {
    const process = await describe(pid).catch(() => null);
    if (process?.alive && process.name.startsWith('WebKitWebProces')) found.push(process);
  }
  return found.sort((a, b) => a.started - b.started || a.pid - b.pid);
}

/** Starts a process's peak resident size afresh from its present size. */
export function resetPeak(pid) {
  return writeFile(`/proc/${pid}/clear_refs`, '5');
}

/** One process as webProcesses() describes it. */
export const processInfo = describe;
