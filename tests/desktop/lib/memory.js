// Proportional set size (PSS) of process trees: each process's share of the
// memory it maps, so that pages shared between a browser's processes, or
// between the program and its web processes, are counted once in all.

import { readFile } from 'node:fs/promises';

import { descendants } from './processes.js';

async function pssKiB(pid) {
  const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
  return Number(text.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
}

/** The PSS of these processes together, in MB. */
export async function pssMB(pids) {
  const sizes = await Promise.all(pids.map(pssKiB));
  return sizes.reduce((a, b) => a + b, 0) / 1024;
}

/** The PSS of a process and all its descendants, in MB. */
export async function treePssMB(pid) {
  return pssMB([pid, ...(await descendants(pid))]);
}
