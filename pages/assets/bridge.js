// The page side of the bridge to the shell. Calls go out through the web
// view's message handler, which answers with a promise; events come back
// through window.__murraDeliver, which the shell calls for every event this
// page listens to.

const handlers = new Map(); // event name -> Map(listener id -> handler)

function post(cmd, args) {
  const channel = globalThis.webkit?.messageHandlers?.murra;
  if (!channel) return Promise.reject(new Error('the shell bridge is not available'));
  return channel.postMessage({ cmd, args });
}

/** Calls a native command or a shell facility; resolves with its answer. */
export function invoke(name, args = {}) {
  return post(name, args);
}

/** Sends an event to every page that listens to it. */
export function emit(event, payload = null) {
  return post('event.emit', { event, payload });
}

/** Sends an event to the page of one window. */
export function emitTo(target, event, payload = null) {
  return post('event.emit_to', { target, event, payload });
}

/**
 * Calls handler(payload) for each `event` delivered to this page from now on.
 * Resolves with a function that stops listening.
 */
export async function listen(event, handler) {
  const id = await post('event.listen', { event });
  let forEvent = handlers.get(event);
  if (!forEvent) handlers.set(event, (forEvent = new Map()));
  forEvent.set(id, handler);
  return () => {
    forEvent.delete(id);
    return post('event.unlisten', { event, id });
  };
}

export function setWindowTitle(title) {
  return post('window.set_title', { title });
}

/**
 * Calls handler(request) when the window system asks to close this window.
 * The shell has already cancelled the request and hidden the window by then;
 * request.preventDefault() exists so that handlers can say so explicitly.
 */
export function onCloseRequested(handler) {
  return listen('close-requested', () => handler({ preventDefault() {} }));
}

globalThis.__murraDeliver = (event, payload) => {
  for (const handler of handlers.get(event)?.values() ?? []) {
    try {
      handler(payload);
    } catch (error) {
      // One broken handler must not keep the event from the others.
      console.error(error);
    }
  }
};
