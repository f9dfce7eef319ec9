// The danmaku service of the build under test: the program's pages talk to
// the base URL the build baked in (MURRA_DEFAULT_API_BASE), so a test that
// runs the real program against the local service must start that service
// exactly there. A build for a remote service cannot be tested this way.

import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';

import { startService } from '../../browser/lib/service.js';
import { programPath } from './program.js';

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The base URL embedded in the build's pages, read through its own lookup. */
export async function buildApiBase() {
  const tool = process.env.MURRA_PAGES_TOOL ?? join(dirname(programPath), 'murra-pages');
  const { stdout } = await promisify(execFile)(tool, ['lookup', '--body', '/assets/build_config.js']);
  const match = /DEFAULT_API_BASE = (['"])(.*?)\1/.exec(stdout);
  if (!match) throw new Error(`no DEFAULT_API_BASE in the build's build_config.js:\n${stdout}`);
  return new URL(match[2]);
}

/**
 * Why the build cannot be tested against the local service, or undefined
 * when it can: for node:test's `skip` option (which takes null as a skip).
 */
export async function buildServiceSkipReason() {
  const base = await buildApiBase();
  if (base.protocol !== 'http:' || !LOOPBACK.has(base.hostname)) {
    return `the build talks to ${base.origin}, not to a local service on loopback`;
  }
  if (base.pathname !== '/miniprogram-api') return `the build's service path ${base.pathname} is not the local service's`;
  return undefined;
}

/** Starts the local service with its control API where the build looks for it. */
export async function startBuildService(options = {}) {
  const base = await buildApiBase();
  const port = Number(base.port || 80);
  return startService({ ...options, host: base.hostname.replace(/^\[|\]$/g, ''), port });
}
