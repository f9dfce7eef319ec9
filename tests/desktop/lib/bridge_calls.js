// The shell's commands and events as a page's scripts meet them, for tests
// that drive a page through the inspector.

/** Calls a native command or facility from the page, as its scripts do. */
export const invoke = (page, cmd, args = {}) =>
  page.evaluate(`webkit.messageHandlers.murra.postMessage(${JSON.stringify({ cmd, args })})`);

/** Records every `event` the page receives from now on, as window.received[event]. */
export const record = (page, event) =>
  page.evaluate(`import('/assets/bridge.js').then(async (bridge) => {
    window.received ??= {};
    window.received[${JSON.stringify(event)}] = [];
    await bridge.listen(${JSON.stringify(event)}, (payload) => window.received[${JSON.stringify(event)}].push(payload));
    return true;
  })`);

/** The payloads of `event` recorded so far. */
export const received = (page, event) => page.evaluate(`window.received[${JSON.stringify(event)}]`);
