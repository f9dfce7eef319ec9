// The message stream's body format: UTF-8 text cut into blocks by two line
// feeds. Only a line feed ends a line; a carriage return is text like any
// other, so a body with CRLF blank lines never completes a block.

/** The largest unfinished block kept, in UTF-16 code units (1 MiB). */
export const MAX_UNFINISHED_BLOCK = 1024 * 1024;

/**
 * Cuts decoded text, chunk by chunk, into complete blocks. What follows the
 * last blank line waits for more text. An unfinished block that grows past
 * the bound is discarded up to the next blank line, so a service that never
 * ends a block cannot fill the memory.
 */
export class EventStreamSplitter {
  #buffer = '';
  #skipping = false;
  #limit;
  #onDiscard;

  constructor({ limit = MAX_UNFINISHED_BLOCK, onDiscard = () => {} } = {}) {
    this.#limit = limit;
    this.#onDiscard = onDiscard;
  }

  /** Adds text; gives the blocks it completed, in order. */
  push(text) {
    let input = this.#buffer + text;
    // The buffer holds no blank line, so the search can start at its end.
    let from = Math.max(0, this.#buffer.length - 1);
    this.#buffer = '';
    if (this.#skipping) {
      const end = input.indexOf('\n\n', from);
      if (end === -1) {
        this.#keepTail(input);
        return [];
      }
      this.#skipping = false;
      input = input.slice(end + 2);
      from = 0;
    }
    const blocks = [];
    let start = 0;
    for (let end = input.indexOf('\n\n', from); end !== -1; end = input.indexOf('\n\n', start)) {
      blocks.push(input.slice(start, end));
      start = end + 2;
    }
    const rest = input.slice(start);
    if (rest.length > this.#limit) {
      this.#onDiscard(rest.length);
      this.#skipping = true;
      this.#keepTail(rest);
    } else {
      this.#buffer = rest;
    }
    return blocks;
  }

  // While skipping, only a final line feed matters: it may be the first half
  // of the blank line that ends the discarded block.
  #keepTail(text) {
    this.#buffer = text.endsWith('\n') ? '\n' : '';
  }
}

/**
 * The message a block carries: the JSON value of its data when its first
 * "event:" line says exactly "message" and its data is not empty; undefined
 * for any other block. "event:" and "data:" count only at the start of a
 * line; values are trimmed and data lines joined with nothing between them.
 * Throws when the data is not JSON.
 */
export function parseEventBlock(block) {
  let event = null;
  let data = '';
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) {
      event ??= line.slice(6).trim();
    } else if (line.startsWith('data:')) {
      data += line.slice(5).trim();
    }
  }
  if (event !== 'message' || data === '') return undefined;
  return JSON.parse(data);
}
