// CPU time of processes, read from /proc: what a process and its threads
// used, in seconds, so that a figure covers a whole process tree (a browser
// or the program with its web processes) and the X server and compositor.

import { readdir, readFile } from 'node:fs/promises';

import { descendants } from '../../tests/desktop/lib/processes.js';

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

async function cpuSeconds(pid) {
  try {
    const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime, fields 14 and 15 (children's times are not counted:
    // those children are measured themselves).
    return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
  } catch {
    return 0; // ended meanwhile
  }
}

/** PIDs of the processes whose command line holds `text`. */
export async function pidsMatching(text) {
  const pids = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const cmdline = await readFile(`/proc/${name}/cmdline`, 'utf8').catch(() => '');
    if (cmdline.replaceAll('\0', ' ').includes(text)) pids.push(Number(name));
  }
  return pids;
}

/** A process and everything below it. */
export async function tree(pid) {
  return [pid, ...(await descendants(pid))];
}

/**
 * Share of one core that each group used over `seconds`: groups maps a name
 * to a function giving the group's PIDs (read at the start and the end, so
 * processes that appear meanwhile count from when they are seen).
 */
export async function cpuShare(groups, seconds) {
  const read = async () => {
    const totals = {};
    for (const [name, pids] of Object.entries(groups)) {
      const list = await pids();
      const times = await Promise.all(list.map(cpuSeconds));
      totals[name] = new Map(list.map((pid, i) => [pid, times[i]]));
    }
    return totals;
  };
  const before = await read();
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = await read();
  const elapsed = (performance.now() - start) / 1000;
  const shares = {};
  for (const name of Object.keys(groups)) {
    let used = 0;
    for (const [pid, time] of after[name]) used += time - (before[name].get(pid) ?? 0);
    shares[name] = used / elapsed;
  }
  return shares;
}
