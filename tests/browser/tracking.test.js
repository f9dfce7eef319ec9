import { strict as assert } from 'node:assert';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';

import { waitFor } from '../desktop/lib/processes.js';
import { launchBrowser } from './lib/browser.js';
import { startPagesServer } from './lib/pages_server.js';
import { startService } from './lib/service.js';
import { ShellShim } from './lib/shell_shim.js';

const MEMBERS = [
  { murraUserId: 'm1', displayName: 'Alice' },
  { murraUserId: 'm 2/二', displayName: '小明' },
];

describe('channel tracking against the local service', () => {
  let service;
  let server;
  let browser;
  let context;
  let shell;
  let page;
  let consoleErrors;

  before(async () => {
    service = await startService();
    // A bare page of the pages' origin: the modules under test without the
    // control page's own controller, which would start tracking by itself.
    server = await startPagesServer({ apiBase: service.base, extra: { '/bare.html': '<!doctype html><title>bare</title>' } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await service?.stop();
  });

  beforeEach(async () => {
    await service.reset();
    await service.setMembers(MEMBERS);
    await service.setPresence('m1', 'c-a', 'Lobby');
    context = await browser.newContext();
    shell = new ShellShim();
    await shell.attach(context);
    page = await context.newPage();
    consoleErrors = [];
    page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
    // The poll timer runs on a clock that only the test moves; the network
    // stays real.
    const start = new Date('2026-12-01T20:00:00Z').getTime();
    await page.clock.install({ time: start });
    await page.clock.pauseAt(start + 1000);
  });
  afterEach(async () => {
    await context?.close();
  });

  // Opens the control page with `stored` settings, logs in, and records what
  // tracking shows and what reaches the other windows.
  async function open(stored) {
    if (stored) {
      await context.addInitScript((text) => localStorage.setItem('murra-danmaku-settings', text), JSON.stringify(stored));
    }
    await page.goto(`${server.origin}/bare.html`);
    await page.evaluate(async () => {
      const [tracking, store, api, bridge] = await Promise.all(
        ['tracking', 'store', 'api', 'bridge'].map((name) => import(`/assets/${name}.js`)),
      );
      Object.assign(window, { tracking, store, statuses: [], channels: [], messages: [], broadcasts: [] });
      tracking.setTrackingView({
        status: (text, tone) => window.statuses.push(`${text}|${tone}`),
        channel: (text) => window.channels.push(text),
      });
      await bridge.listen('danmaku-message', (message) => window.messages.push(message));
      await bridge.listen('danmaku-settings', (settings) => window.broadcasts.push(settings));
      await api.ensureToken();
    });
  }

  const read = (expression) => page.evaluate(expression);
  const until = (expression, what) => waitFor(() => page.evaluate(expression), { what, timeout: 8000 });
  const lastStatus = () => read('window.statuses.at(-1)');
  const overlayCommands = () => shell.commands.map((c) => c.cmd).filter((cmd) => cmd.endsWith('_danmaku_overlay'));
  const streamsTo = async (channelId) => (await service.streams())[channelId] ?? 0;
  const nextPoll = () => page.clock.runFor(2500);

  async function streaming(channelId) {
    await until(`window.statuses.at(-1) === '接收中|online'`, `the stream of ${channelId}`);
    await waitFor(async () => (await streamsTo(channelId)) === 1, { what: `one stream open to ${channelId}` });
  }

  it('opens a stream on the first poll, even for the stored channel, and forwards its messages', async () => {
    await open({ memberId: 'm1', channelId: 'c-a', fontSize: 40, userToken: 'stale' });
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    assert.deepEqual(await read('window.statuses'), ['识别频道中|pending', '接收中|online']);
    assert.deepEqual(await read('window.channels'), ['Lobby']);
    const [broadcast] = await read('window.broadcasts');
    assert.deepEqual([broadcast.channelId, broadcast.fontSize, broadcast.userToken], ['c-a', 40, '']);
    assert.deepEqual(overlayCommands(), ['hide_danmaku_overlay', 'show_danmaku_overlay']);

    await service.push('c-a', { content: '你好 <b>world</b>', authorName: 'Alice', extra: { kept: true } });
    await until('window.messages.length === 1', 'the message');
    const [message] = await read('window.messages');
    assert.equal(message.content, '你好 <b>world</b>');
    assert.deepEqual(message.extra, { kept: true });
  });

  it('follows the member to another channel, silently ending the old stream', async () => {
    await open();
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    await service.setPresence('m1', 'c-b', '');
    await nextPoll();
    await until(`window.channels.at(-1) === 'c-b'`, 'the new channel'); // no name: the id
    await streaming('c-b');
    assert.equal(await streamsTo('c-a'), 0);
    assert.deepEqual(await read('window.statuses'), ['识别频道中|pending', '接收中|online', '接收中|online']);
    assert.equal((await read('window.broadcasts')).at(-1).channelId, 'c-b');
    assert.deepEqual(overlayCommands(), ['hide_danmaku_overlay', 'show_danmaku_overlay', 'show_danmaku_overlay']);
    assert.equal(await read('window.store.currentSettings().channelId'), 'c-b');
  });

  it('hides the overlay and waits while the member is out of voice, at every poll', async () => {
    await open();
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    await service.setPresence('m1', '');
    for (let poll = 1; poll <= 2; poll++) {
      await nextPoll();
      await until(`window.statuses.filter((s) => s === '等待频道|pending').length === ${poll}`, `waiting, poll ${poll}`);
    }
    assert.equal(await streamsTo('c-a'), 0);
    assert.deepEqual(overlayCommands().slice(-2), ['hide_danmaku_overlay', 'hide_danmaku_overlay']);
    assert.deepEqual(await read('window.channels.slice(-2)'), ['未进入语音频道', '未进入语音频道']);
    assert.equal(JSON.parse(await read(`localStorage.getItem('murra-danmaku-settings')`)).channelId, '');
  });

  it('keeps the stream running when a poll fails, and keeps that status while the channel stays', async () => {
    await open();
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    await service.fault('member-channel', { status: 500 });
    await nextPoll();
    await until(`window.statuses.at(-1) === '频道识别失败 500|error'`, 'the failed poll');
    await nextPoll();
    await waitFor(async () => (await service.log()).filter((r) => r.path.endsWith('member-channel')).length === 3, {
      what: 'the third poll',
    });
    await service.push('c-a', { content: 'still here' });
    await until('window.messages.length === 1', 'a message on the old stream');
    assert.equal(await lastStatus(), '频道识别失败 500|error');
    assert.equal(await streamsTo('c-a'), 1);
  });

  it('reports a lookup whose answer is not JSON, reads an answer without data as no channel, and goes on', async () => {
    await open();
    await service.fault('member-channel', { status: 200, rawBody: '<html>busy</html>' });
    await service.fault('member-channel', { status: 200, body: { success: true } });
    await read(`window.tracking.startTracking('m1')`);
    await until(`window.statuses.at(-1) === '频道识别中断|error'`, 'the failed lookup');
    assert.ok(consoleErrors.some((e) => e.startsWith('channel lookup failed')));
    await nextPoll();
    await until(`window.statuses.at(-1) === '等待频道|pending'`, 'the answer without data');
    await nextPoll();
    await streaming('c-a');
  });

  it('does not broadcast blank messages or messages with a blocked word', async () => {
    await open({ blockedWords: '剧透, spoiler' });
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    for (const content of ['no spoiler!', '   ', '别剧透', 'SPOILER is fine']) await service.push('c-a', { content });
    await service.pushRaw('c-a', 'event: message\ndata: {"content": 5}\n\nevent: message\ndata: {broken\n\n');
    await read(`window.store.updateSettings({ blockedWords: 'fine' })`); // read at each message
    await service.push('c-a', { content: 'fine now' });
    await service.push('c-a', { content: 'last' });
    await until(`window.messages.length === 2`, 'the accepted messages');
    assert.deepEqual(await read('window.messages.map((m) => m.content)'), ['SPOILER is fine', 'last']);
    assert.equal(consoleErrors.filter((e) => e.startsWith('dropped a stream block')).length, 2);
  });

  describe('a stream that dies by itself', () => {
    for (const [how, kill, status] of [
      ['ends', (s) => s.endStreams('c-a'), '连接中断|error'],
      ['is cut', (s) => s.cutStreams('c-a'), '连接中断|error'],
    ]) {
      it(`${how}: says so, and the next poll opens it again`, async () => {
        await open();
        await read(`window.tracking.startTracking('m1')`);
        await streaming('c-a');
        await kill(service);
        await until(`window.statuses.at(-1) === '${status}'`, 'the dead stream');
        await nextPoll();
        await streaming('c-a');
        await service.push('c-a', { content: 'back' });
        await until('window.messages.length === 1', 'a message on the new stream');
      });
    }

    it('is refused: one new attempt per poll until it opens', async () => {
      await open();
      await service.fault('stream', { status: 503, count: 2 });
      await read(`window.tracking.startTracking('m1')`);
      await until(`window.statuses.at(-1) === '连接失败 503|error'`, 'the refused stream');
      await nextPoll();
      await until(`window.statuses.filter((s) => s === '连接失败 503|error').length === 2`, 'the second refusal');
      await nextPoll();
      await streaming('c-a');
      const opened = (await service.log()).filter((r) => r.path.endsWith('/stream'));
      assert.equal(opened.length, 3);
    });
  });

  describe('late answers', () => {
    it('are ignored once tracking stopped', async () => {
      await open();
      await service.fault('member-channel', { delayMs: 800 });
      await read(`window.tracking.startTracking('m1')`);
      await read(`window.tracking.stopTracking()`);
      await waitFor(async () => (await service.log()).some((r) => r.path.endsWith('member-channel')), { what: 'the lookup' });
      await new Promise((resolve) => setTimeout(resolve, 1200)); // past the delayed answer
      assert.deepEqual(overlayCommands(), ['hide_danmaku_overlay', 'hide_danmaku_overlay']);
      assert.equal(await streamsTo('c-a'), 0);
      assert.deepEqual(await read('window.statuses'), ['识别频道中|pending']);
    });

    it('are ignored for a member the user left for another', async () => {
      await service.setPresence('m 2/二', 'c-b', '二号');
      await open();
      await service.fault('member-channel', { delayMs: 800 });
      await read(`window.tracking.startTracking('m1')`);
      await read(`window.tracking.startTracking('m 2/二')`);
      await streaming('c-b');
      await new Promise((resolve) => setTimeout(resolve, 1200));
      assert.equal(await streamsTo('c-a'), 0);
      assert.equal(await streamsTo('c-b'), 1);
      assert.deepEqual(await read('window.channels'), ['二号']);
      const lookups = (await service.log()).filter((r) => r.path.endsWith('member-channel'));
      assert.deepEqual(lookups.map((r) => r.query.murraUserId), ['m1', 'm 2/二']);
    });

    it('are ignored when a newer poll was applied first', async () => {
      await open();
      // The first answer (still c-a) is held back; the second (c-b) overtakes it.
      await service.fault('member-channel', { bodyDelayMs: 800 });
      await read(`window.tracking.startTracking('m1')`);
      await service.setPresence('m1', 'c-b', 'Stage');
      await nextPoll(); // answered at once with c-b, before the first poll's c-a
      await streaming('c-b');
      await new Promise((resolve) => setTimeout(resolve, 1200));
      assert.equal(await streamsTo('c-b'), 1);
      assert.equal(await streamsTo('c-a'), 0);
      assert.deepEqual(await read('window.channels'), ['Stage']);
      const streams = (await service.log()).filter((r) => r.path.endsWith('/stream'));
      assert.deepEqual(streams.map((r) => r.query.channelId), ['c-b']);
    });
  });

  it('discards an unfinished block past 1 MiB and reads on', async () => {
    await open();
    await read(`window.tracking.startTracking('m1')`);
    await streaming('c-a');
    await service.pushRaw('c-a', `event: message\ndata: {"content":"${'x'.repeat(1100 * 1024)}`);
    // Only an unfinished block is bounded: the rest must come after it was read.
    await waitFor(() => consoleErrors.some((e) => e.startsWith('discarded an unfinished stream block')), {
      what: 'the block to be discarded',
    });
    await service.pushRaw('c-a', '"}\n\n');
    await service.push('c-a', { content: 'after' });
    await until(`window.messages.length === 1`, 'the message after the discarded block');
    assert.equal(await read('window.messages[0].content'), 'after');
  });
});
