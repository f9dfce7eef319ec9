// Drives the program's pages through WebKit's remote inspector: the program
// runs with WEBKIT_INSPECTOR_HTTP_SERVER, which lists its pages over HTTP and
// speaks the inspector protocol over a WebSocket per page.

import WebSocket from 'ws';

import { waitFor } from './processes.js';

/** The inspectable pages: [{ title, url, socket }]. */
export async function listTargets(port) {
  const response = await fetch(`http://127.0.0.1:${port}/`);
  const html = await response.text();
  const targets = [];
  const row = /class="targetname">(.*?)<\/div><div class="targeturl">(.*?)<\/div>.*?ws=' \+ window\.location\.host \+ '(\/socket\/[^']+)'/g;
  for (const match of html.matchAll(row)) {
    targets.push({ title: match[1], url: match[2], socket: match[3] });
  }
  return targets;
}

export class PageInspector {
  static async connect(port, urlPart, { timeout = 15000 } = {}) {
    const target = await waitFor(
      async () => (await listTargets(port)).find((t) => t.url.includes(urlPart)),
      { timeout, what: `an inspectable page at ${urlPart}` },
    );
    const inspector = new PageInspector(new WebSocket(`ws://127.0.0.1:${port}${target.socket}`));
    // The entry of a page whose process just died may still be listed; its
    // socket opens but never announces the page.
    let timer;
    const silent = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(`the inspector of ${target.url} did not announce its page`)), 5000);
    });
    try {
      await Promise.race([inspector.#ready, silent]);
    } catch (error) {
      inspector.close();
      throw error;
    } finally {
      clearTimeout(timer);
    }
    return inspector;
  }

  #socket;
  #nextId = 1;
  #pending = new Map();
  #targetId;
  #ready;
  #listeners = new Set();

  constructor(socket) {
    this.#socket = socket;
    this.#ready = new Promise((resolve, reject) => {
      socket.on('error', reject);
      socket.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
          this.#targetId = message.params.targetInfo.targetId;
          resolve();
        } else if (message.method === 'Target.dispatchMessageFromTarget') {
          this.#receive(JSON.parse(message.params.message));
        }
      });
    });
  }

  #receive(message) {
    if (message.id !== undefined && this.#pending.has(message.id)) {
      const { resolve, reject } = this.#pending.get(message.id);
      this.#pending.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    } else {
      for (const listener of this.#listeners) listener(message);
    }
  }

  /**
   * Sends one inspector command to the page; resolves with its result. A page
   * whose process died never answers: that rejects after `timeout` ms.
   */
  send(method, params = {}, { timeout = 30000 } = {}) {
    const id = this.#nextId++;
    const message = JSON.stringify({ id, method, params });
    this.#socket.send(
      JSON.stringify({
        id,
        method: 'Target.sendMessageToTarget',
        params: { targetId: this.#targetId, message },
      }),
    );
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#pending.delete(id);
        reject(new Error(`the page did not answer ${method} within ${timeout} ms`));
      }, timeout);
      this.#pending.set(id, {
        resolve: (value) => (clearTimeout(timer), resolve(value)),
        reject: (error) => (clearTimeout(timer), reject(error)),
      });
    });
  }

  /**
   * Evaluates an expression in the page, awaiting it if it is a promise.
   * Resolves with its value (as JSON would carry it), or rejects with the
   * text of what the page threw or rejected with. `userGesture` runs it as
   * if the user had just clicked, for what a page may only do then.
   */
  async evaluate(expression, options = {}) {
    const { result: promise } = await this.send('Runtime.evaluate', {
      // Rejections carry their message alone, as a page's catch would read it.
      expression: `(async () => (${expression}))().catch((e) => { throw e instanceof Error ? e.message : e; })`,
      emulateUserGesture: options.userGesture === true,
    }, options);
    const { result, wasThrown } = await this.send('Runtime.awaitPromise', {
      promiseObjectId: promise.objectId,
      returnByValue: true,
    }, options);
    if (wasThrown) throw new Error(result.value ?? result.description);
    return result.value;
  }

  close() {
    this.#socket.close();
  }
}
