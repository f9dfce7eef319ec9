// The shell's side of the page bridge, for pages running in Chromium: every
// native command is recorded and answered, facility calls are served as the
// real shell serves them, and events are relayed between the pages. Events
// that pages send travel inside the browser (a BroadcastChannel between the
// pages of one origin), so the relay costs what a shell's would, not a round
// trip through the test driver.
//
// The desktop commands (shortcuts, monitors, capture exclusion, the login
// entry) answer only when a test gives their answers; otherwise they are
// unknown, as in a shell that does not have them.

const COMMANDS = new Set([
  'exit_app', 'show_main_window', 'hide_main_window', 'start_window_drag',
  'show_danmaku_overlay', 'hide_danmaku_overlay', 'foreground_window_title', 'set_overlay_click_through',
]);

/** The window label a page would have in the program. */
export function labelOf(page) {
  return new URL(page.url()).pathname === '/danmaku.html' ? 'danmaku' : 'main';
}

export class ShellShim {
  /** Every native command answered, as { label, cmd }. */
  commands = [];
  /** Every command that was not a facility, answered or not, as { label, cmd, args }. */
  calls = [];
  /**
   * Answers of further commands by name: a value, or a function of the
   * arguments that returns one or throws the rejection.
   */
  answers = {};
  /** Events the pages sent, as { label, cmd, args }. */
  sent = [];
  /** Window titles the pages set, by label. */
  titles = new Map();
  #listeners = new Map(); // label -> Map(event -> Set(id))
  #pages = new Map(); // label -> page
  #nextId = 1;
  #waiters = new Set();

  /** Connects the shim to every page of a browser context. */
  async attach(context) {
    await context.exposeBinding('__murraShell', ({ page }, message) => this.#handle(page, message));
    await context.addInitScript(() => {
      const label = location.pathname === '/danmaku.html' ? 'danmaku' : 'main';
      const listening = new Map(); // event -> number of listeners in this page
      const deliver = ({ event, payload, target }) => {
        if ((target === undefined || target === label) && listening.get(event) > 0) window.__murraDeliver?.(event, payload);
      };
      const relay = new BroadcastChannel('murra-shell-shim');
      relay.onmessage = ({ data }) => deliver(data);
      const postMessage = async (message) => {
        const { cmd, args } = message;
        if (cmd === 'event.emit' || cmd === 'event.emit_to') {
          const data = { event: args.event, payload: args.payload ?? null };
          if (cmd === 'event.emit_to') data.target = args.target;
          relay.postMessage(data);
          Promise.resolve().then(() => deliver(data)); // later, as from the shell
          await window.__murraShell({ cmd: 'event.sent', args: message });
          return null;
        }
        const answer = await window.__murraShell(message);
        if (cmd === 'event.listen') listening.set(args.event, (listening.get(args.event) ?? 0) + 1);
        if (cmd === 'event.unlisten') listening.set(args.event, (listening.get(args.event) ?? 1) - 1);
        return answer;
      };
      window.webkit = { messageHandlers: { murra: { postMessage } } };
    });
  }

  #handle(page, { cmd, args }) {
    const label = labelOf(page);
    this.#pages.set(label, page);
    if (!cmd.includes('.')) this.calls.push({ label, cmd, args });
    if (COMMANDS.has(cmd)) {
      this.commands.push({ label, cmd });
      this.#notify();
      return cmd === 'foreground_window_title' ? '' : null;
    }
    if (Object.hasOwn(this.answers, cmd)) {
      this.commands.push({ label, cmd });
      this.#notify();
      const answer = this.answers[cmd];
      return typeof answer === 'function' ? answer(args) : answer;
    }
    if (!cmd.includes('.')) {
      this.#notify();
      throw new Error(`unknown command: ${cmd}`);
    }
    switch (cmd) {
      case 'event.listen': {
        const id = this.#nextId++;
        if (!this.#listeners.has(label)) this.#listeners.set(label, new Map());
        const events = this.#listeners.get(label);
        if (!events.has(args.event)) events.set(args.event, new Set());
        events.get(args.event).add(id);
        this.#notify();
        return id;
      }
      case 'event.unlisten':
        this.#listeners.get(label)?.get(args.event)?.delete(args.id);
        return null;
      case 'event.sent': // relayed in the browser already; only recorded here
        this.sent.push({ label, ...args });
        return null;
      case 'window.set_title':
        this.titles.set(label, args.title);
        return null;
      default:
        throw new Error(`Command ${cmd} not allowed by ACL`);
    }
  }

  /** Whether the page of `label` listens to `event`. */
  listens(label, event) {
    return (this.#listeners.get(label)?.get(event)?.size ?? 0) > 0;
  }

  /** Forgets a page that is reloaded or closed, as a new commit does. */
  forget(label) {
    this.#listeners.delete(label);
    this.#pages.delete(label);
  }

  async emit(event, payload = null) {
    for (const label of this.#listeners.keys()) await this.emitTo(label, event, payload);
  }

  async emitTo(label, event, payload = null) {
    const page = this.#pages.get(label);
    if (!page || !this.listens(label, event)) return;
    await page.evaluate(([name, value]) => window.__murraDeliver?.(name, value), [event, payload]);
  }

  /** Resolves once check() holds after some call of the pages. */
  until(check) {
    if (check()) return Promise.resolve();
    return new Promise((resolve) => this.#waiters.add({ check, resolve }));
  }

  #notify() {
    for (const waiter of [...this.#waiters]) {
      if (waiter.check()) {
        this.#waiters.delete(waiter);
        waiter.resolve();
      }
    }
  }
}
