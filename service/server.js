#!/usr/bin/env node
// The local danmaku service: the four endpoints of the real service, with
// real tokens and CORS, for the demo (--demo) and for tests (--control).
//
//   node service/server.js [--host 127.0.0.1] [--port 8787] [--demo] [--control]
//                          [--tls-cert FILE --tls-key FILE]

import { readFileSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { parseArgs } from 'node:util';

import { API_PREFIX, handleApi } from './api.js';
import { Community } from './community.js';
import { CONTROL_PREFIX, handleControl } from './control.js';
import { startDemo } from './demo.js';
import { HttpError, fromLoopback, sendError } from './http.js';

function allowCors(request, response) {
  const origin = request.headers.origin;
  if (origin) {
    response.setHeader('access-control-allow-origin', origin);
    response.setHeader('vary', 'Origin');
  }
  response.setHeader('access-control-allow-headers', 'Authorization, Content-Type');
  response.setHeader('access-control-allow-methods', 'GET, POST, PUT, OPTIONS');
  response.setHeader('access-control-max-age', '600');
}

/** Builds the request handler; `control` adds the test control API. */
export function createHandler(community, { control = false } = {}) {
  return async (request, response) => {
    try {
      allowCors(request, response);
      if (request.method === 'OPTIONS') {
        response.writeHead(204).end();
        return;
      }
      const url = new URL(request.url ?? '/', 'http://service');
      if (control && url.pathname.startsWith(CONTROL_PREFIX)) {
        // Scripting the service is for this machine's tests only.
        if (!fromLoopback(request)) throw new HttpError(403, 'the control API answers loopback only');
        await handleControl(community, request, response, url);
      } else if (url.pathname.startsWith(`${API_PREFIX}/`)) {
        await handleApi(community, request, response, url);
      } else {
        throw new HttpError(404, `no such path: ${url.pathname}`);
      }
    } catch (error) {
      if (!(error instanceof HttpError)) console.error('service error:', error);
      if (!response.headersSent) sendError(response, error.status ?? 500, error instanceof HttpError ? error.message : 'internal error');
      else response.destroy();
    }
  };
}

function main() {
  const { values } = parseArgs({
    options: {
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string', default: '8787' },
      demo: { type: 'boolean', default: false },
      control: { type: 'boolean', default: false },
      'tls-cert': { type: 'string' },
      'tls-key': { type: 'string' },
    },
  });
  const community = new Community();
  const handler = createHandler(community, { control: values.control });
  const tls = values['tls-cert'] && values['tls-key'];
  const server = tls
    ? createHttps({ cert: readFileSync(values['tls-cert']), key: readFileSync(values['tls-key']) }, handler)
    : createHttp(handler);
  server.on('clientError', (error, socket) => socket.destroy());
  const stopDemo = values.demo ? startDemo(community) : () => {};

  server.listen(Number(values.port), values.host, () => {
    const { address, port } = server.address();
    const host = address.includes(':') ? `[${address}]` : address;
    console.log(`danmaku service listening on ${tls ? 'https' : 'http'}://${host}:${port}${API_PREFIX}`);
  });
  server.on('error', (error) => {
    console.error(`danmaku service: ${error.message}`);
    process.exit(1);
  });
  const stop = () => {
    stopDemo();
    community.endStreams();
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

if (import.meta.url === `file://${process.argv[1]}`) main();
