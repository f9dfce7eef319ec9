// The shell's side of the page bridge, for pages running in Chromium: every
// native command is recorded and answered, facility calls are served as the
// real shell serves them, and events are relayed between the pages.

const COMMANDS = new Set([
  'exit_app', 'show_main_window', 'hide_main_window', 'start_window_drag',
  'show_danmaku_overlay', 'hide_danmaku_overlay', 'foreground_window_title', 'set_overlay_click_through',
]);

/** The window label a page would have in the program. */
export function labelOf(page) {
  return new URL(page.url()).pathname === '/danmaku.html' ? 'danmaku' : 'main';
}

export class ShellShim {
  /** Every native command, as { label, cmd }. */
  commands = [];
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
      window.webkit = { messageHandlers: { murra: { postMessage: (message) => window.__murraShell(message) } } };
    });
  }

  #handle(page, { cmd, args }) {
    const label = labelOf(page);
    this.#pages.set(label, page);
    if (COMMANDS.has(cmd)) {
      this.commands.push({ label, cmd });
      this.#notify();
      return cmd === 'foreground_window_title' ? '' : null;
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
      case 'event.emit':
        this.emit(args.event, args.payload ?? null);
        return null;
      case 'event.emit_to':
        this.emitTo(args.target, args.event, args.payload ?? null);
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
