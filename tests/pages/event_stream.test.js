import { strict as assert } from 'node:assert';
import { describe, it } from 'node:test';

import { EventStreamSplitter, MAX_UNFINISHED_BLOCK, parseEventBlock } from '../../pages/assets/event_stream.js';

const encoder = new TextEncoder();

// Runs byte chunks through the decoder and splitter as the stream reader
// does, and gives the messages forwarded (or the error of a bad block).
function read(chunks, { limit } = {}) {
  const decoder = new TextDecoder('utf-8');
  const discarded = [];
  const splitter = new EventStreamSplitter({ limit, onDiscard: (size) => discarded.push(size) });
  const messages = [];
  for (const chunk of chunks) {
    const bytes = typeof chunk === 'string' ? encoder.encode(chunk) : chunk;
    for (const block of splitter.push(decoder.decode(bytes, { stream: true }))) {
      try {
        const message = parseEventBlock(block);
        if (message !== undefined) messages.push(message);
      } catch (error) {
        messages.push(`error: ${error.name}`);
      }
    }
  }
  return { messages, discarded };
}

const block = (content) => `event: message\ndata: ${JSON.stringify({ content })}\n\n`;
const chinese = encoder.encode(block('中文'));
const split = chinese.indexOf(0xe4) + 1; // inside the first character's three bytes

describe('message stream', () => {
  const cases = [
    ['two data lines joined with nothing between', ['event: message\ndata: {"content":\ndata: "a b"}\n\n'], [{ content: 'a b' }]],
    ['a block without an event line', ['data: {"content":"x"}\n\n'], []],
    ['an event other than message', ['event: ping\ndata: {"content":"x"}\n\n'], []],
    ['only the first event line', ['event: ping\nevent: message\ndata: {"content":"x"}\n\n'], []],
    ['"event:message" without a space', ['event:message\ndata:{"content":"x"}\n\n'], [{ content: 'x' }]],
    ['trailing spaces after the values', ['event: message   \ndata: {"content":"x"}  \n\n'], [{ content: 'x' }]],
    ['a space before "data:"', ['event: message\n data: {"content":"x"}\n\n'], []],
    ['empty data', ['event: message\ndata:\n\n'], []],
    ['comments, ids and retries', [': hello\nid: 7\nretry: 10\nevent: message\ndata: {"content":"x"}\n\n'], [{ content: 'x' }]],
    ['two blocks in one chunk', [block('a') + block('b')], [{ content: 'a' }, { content: 'b' }]],
    ['one block over three chunks', ['event: mes', 'sage\ndata: {"content":"abc"}\n', '\n'], [{ content: 'abc' }]],
    ['a Chinese character split across chunks', [chinese.slice(0, split), chinese.slice(split)], [{ content: '中文' }]],
    ['a leading byte-order mark', [new Uint8Array([0xef, 0xbb, 0xbf, ...encoder.encode(block('bom'))])], [{ content: 'bom' }]],
    ['CRLF line ends, which never complete a block', ['event: message\r\ndata: {"content":"x"}\r\n\r\n'], []],
    ['an unterminated final block', [block('a') + 'event: message\ndata: {"content":"lost"}\n'], [{ content: 'a' }]],
    ['data that is not JSON, reading on', ['event: message\ndata: {oops\n\n' + block('next')], ['error: SyntaxError', { content: 'next' }]],
    ['invalid bytes', [new Uint8Array([...encoder.encode('event: message\ndata: {"content":"a'), 0xff, ...encoder.encode('"}\n\n')])], [{ content: 'a\ufffd' }]],
    ['extra blank lines', ['\n\n\n' + block('x') + '\n\n'], [{ content: 'x' }]],
  ];
  for (const [name, chunks, expected] of cases) {
    it(name, () => assert.deepEqual(read(chunks).messages, expected));
  }

  it('keeps unfinished blocks up to 1 MiB', () => {
    assert.equal(MAX_UNFINISHED_BLOCK, 1024 * 1024);
    const big = 'x'.repeat(MAX_UNFINISHED_BLOCK - 100);
    const { messages, discarded } = read([`event: message\ndata: {"content":"${big}`, '"}\n\n']);
    assert.equal(messages[0].content.length, big.length);
    assert.deepEqual(discarded, []);
  });

  it('discards an unfinished block past the bound up to the next blank line, and reads on', () => {
    const { messages, discarded } = read(
      [block('before'), 'event: message\ndata: {"content":"', 'y'.repeat(600), 'y'.repeat(600), '\n', '\nignored"}\n\n', block('after')],
      { limit: 1000 },
    );
    assert.deepEqual(messages, [{ content: 'before' }, { content: 'after' }]);
    assert.equal(discarded.length, 1);
  });
});
