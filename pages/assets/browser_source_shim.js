// The bridge to the program for the overlay page when OBS shows it as a
// browser source, served by the program on loopback. There is no window and
// no message handler there: the page's calls are answered here, and the
// broadcasts it listens to come over the event stream beside the page
// ("events", relative to the token's path), as server-sent events.
//
// Loaded before the page's modules as a classic script: it declares no
// globals and exports nothing. In the program's own windows, where the
// bridge is there already, it does nothing.
(() => {
  if (globalThis.webkit?.messageHandlers?.murra) return;

  // The stream names these as the pages do; the window's own state is ours.
  const PAGE_EVENTS = ['danmaku-settings', 'danmaku-message', 'danmaku-clear'];
  const VISIBILITY_EVENT = 'overlay-visibility';
  // When the stream is refused rather than cut (the program answers but the
  // link is old, or all places are taken), the browser gives up on it; the
  // page then asks again, less often the longer that lasts.
  const FIRST_REOPEN_MS = 1000;
  const LAST_REOPEN_MS = 10_000;

  let stream = null;
  let started = false;
  let reopenDelay = FIRST_REOPEN_MS;
  let nextListenerId = 1;

  function deliver(event, data) {
    let payload;
    try {
      payload = JSON.parse(data);
    } catch {
      console.error(`dropped a ${event} event that is not JSON`);
      return;
    }
    globalThis.__murraDeliver?.(event, payload);
  }

  // The overlay window hidden (out of voice, or by the user's shortcut) is
  // the page hidden here; its lines fly on unseen, as they do there.
  function showWindow(data) {
    let visible = true;
    try {
      visible = JSON.parse(data)?.visible !== false;
    } catch {}
    document.documentElement.style.visibility = visible ? '' : 'hidden';
  }

  function open() {
    stream = new EventSource('events');
    for (const event of PAGE_EVENTS) stream.addEventListener(event, ({ data }) => deliver(event, data));
    stream.addEventListener(VISIBILITY_EVENT, ({ data }) => showWindow(data));
    stream.addEventListener('open', () => {
      reopenDelay = FIRST_REOPEN_MS;
    });
    // A cut stream is taken up again by the browser after the server's
    // `retry:`; only one it gave up on is opened anew.
    stream.addEventListener('error', () => {
      if (stream.readyState !== EventSource.CLOSED) return;
      stream = null;
      setTimeout(open, reopenDelay);
      reopenDelay = Math.min(reopenDelay * 2, LAST_REOPEN_MS);
    });
  }

  // The page's first listener opens the stream: what it sends first (the
  // settings) must find the page listening.
  function listen() {
    if (!started) setTimeout(open, 0);
    started = true;
    return nextListenerId++;
  }

  // What OBS has no use for (click-through, a window title, events sent
  // back) is answered as done, so that the page goes on as in its window.
  const ANSWERS = {
    'event.listen': listen,
    'event.unlisten': () => null,
    'event.emit': () => null,
    'event.emit_to': () => null,
    'window.set_title': () => null,
    set_overlay_click_through: () => null,
  };

  const murra = Object.freeze({
    postMessage(message) {
      const name = message?.cmd;
      if (!Object.hasOwn(ANSWERS, name)) return Promise.reject(new Error(`unknown command: ${name}`));
      return Promise.resolve(ANSWERS[name](message.args));
    },
  });
  globalThis.webkit = Object.freeze({ messageHandlers: Object.freeze({ murra }) });
})();
