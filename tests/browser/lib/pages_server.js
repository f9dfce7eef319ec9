// Serves the build's page set over loopback HTTP, answering each request the
// way the program does: through the build's own lookup (murra-pages).

import { execFile } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
const tool = process.env.MURRA_PAGES_TOOL ?? join(root, 'build', 'murra-pages');

function lookup(args) {
  return new Promise((resolve) => {
    execFile(tool, ['lookup', ...args], { encoding: 'buffer', maxBuffer: 64 << 20 }, (error, stdout) => {
      resolve({ failed: Boolean(error), stdout });
    });
  });
}

/**
 * `apiBase`, when given, stands for the build setting MURRA_DEFAULT_API_BASE,
 * so that the pages talk to a test's own service. `extra` maps further paths
 * to HTML documents of the test's own, served from the same origin.
 */
export async function startPagesServer({ apiBase, extra = {} } = {}) {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://pages').pathname;
    if (Object.hasOwn(extra, path)) {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      response.end(extra[path]);
      return;
    }
    if (apiBase && path === '/assets/build_config.js') {
      response.writeHead(200, { 'content-type': 'text/javascript', 'cache-control': 'no-store' });
      response.end(`export const DEFAULT_API_BASE = ${JSON.stringify(apiBase)};\n`);
      return;
    }
    const [head, body] = await Promise.all([lookup([path]), lookup(['--body', path])]);
    if (head.failed) {
      response.writeHead(500, { 'content-type': 'text/plain' }).end(body.stdout);
      return;
    }
    const mime = head.stdout.toString().split(' ')[0];
    response.writeHead(200, { 'content-type': mime, 'cache-control': 'no-store' }).end(body.stdout);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    async stop() {
      server.closeAllConnections();
      server.close();
      await once(server, 'close');
    },
  };
}
