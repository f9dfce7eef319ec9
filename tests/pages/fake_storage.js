// A stand-in for page storage (localStorage), with a switch to refuse writes.
export class FakeStorage {
  #items = new Map();
  refuseWrites = false;

  constructor(items = {}) {
    for (const [key, value] of Object.entries(items)) this.#items.set(key, value);
  }
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    if (this.refuseWrites) throw new Error('QuotaExceededError');
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
}
