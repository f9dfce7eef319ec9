import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { makeHome } from './lib/program.js';
import { atStopAll, stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { processInfo, resetPeak, webProcesses } from './lib/web_processes.js';
import { waitForViewable, waitForWindow } from './lib/x11.js';

// What the user sees when the service, the network or a web process fails,
// and that everything the service still delivers reaches the overlay: each
// line once, in order. Each scenario pushes lines of its own (their text
// starts with the scenario's key), applies its fault, pushes probes until
// one is drawn (chat flows again), then pushes more. Pushes that found no
// open stream were never delivered and are not expected.
//
// Scenarios with `start` meet their fault while the program starts and run
// a program of their own. The others share one program whose chat flies,
// in the order of the table: a scenario's pill starts from the text the one
// before it left.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-a';
const MEMBER = { murraUserId: 'm1', displayName: 'Alice' };
// Short, small lines: fewer of them in flight for the software renderer.
const STORED = { memberId: 'm1', memberName: 'Alice', channelId: CHANNEL, fontSize: 18, speed: 6 };
const MiB = 1 << 20;

const PILL = `document.getElementById('settings-status').textContent`;
const pillIs = (text) => `${PILL} === ${JSON.stringify(text)}`;
const block = (message) => `event: message\ndata: ${JSON.stringify(message)}\n\n`;
// A line as a failure shows it: a 10 MB one would drown the report.
const clip = (text) => (text.length > 200 ? `${text.slice(0, 100)}… (${text.length} characters)` : text);

const SCENARIOS = [
  {
    key: 'down',
    name: 'the service is down at start: 登录失败 in both views, no retry; after a restart chat flows',
    async start(ctx) {
      await ctx.service.stop();
      const home = await makeHome();
      atStopAll(home.remove);
      const first = await startSession(ctx.desktop, { home });
      await first.store(STORED);
      await first.until(pillIs('登录失败'), 'the failure in the settings view');
      assert.deepEqual(await first.control.evaluate(`['connection-status', 'member-list', 'settings-status']
        .map((id) => [document.getElementById(id).textContent, document.getElementById(id).dataset.tone ?? null])
        .concat([[document.getElementById('settings-view').hidden, document.getElementById('identity-view').hidden]])`),
      [['登录失败', 'error'], ['无法加载成员', null], ['登录失败', 'error'], [false, true]]);

      await ctx.restartService();
      ctx.since = Date.now();
      await first.click('#close-window');
      assert.deepEqual(await first.program.exited, { code: 0, signal: null });
      await first.program.stop();
      assert.deepEqual(await ctx.service.log(), [], 'the program tried again by itself');
      return ctx.watch(await startSession(ctx.desktop, { home }));
    },
    settles: '接收中',
  },
  {
    key: 'auth',
    name: 'the member list answers 401: exactly one new login and one more request',
    async start(ctx) {
      await ctx.service.fault('members', { status: 401 });
      ctx.since = Date.now();
      const app = await startSession(ctx.desktop);
      await app.until(`document.getElementById('connection-status').textContent === '请选择'`, 'the member list');
      const log = await ctx.service.log();
      const of = (endpoint) => log.filter((r) => r.path.endsWith(endpoint));
      assert.equal(of('bot-login').length, 2);
      const members = of('/members');
      assert.equal(members.length, 2);
      assert.notEqual(members[1].authorization, members[0].authorization, 'the repeat carries the new token');
      await app.click('.member-item');
      return ctx.watch(app);
    },
    settles: '接收中',
  },
  {
    key: 'slow',
    name: 'channel lookups slower than a poll, one a late 500: the stream runs on and the pill stays',
    async fault(ctx) {
      // The second answer is older than the third, which arrives first: it must not count.
      await ctx.service.fault('member-channel', { delayMs: 3000 });
      await ctx.service.fault('member-channel', { status: 500, delayMs: 4000 });
      ctx.since = Date.now(); // the next two lookups are the slow ones
      await ctx.push('during 1');
      const [, late] = await ctx.lookups(2);
      await ctx.lookupAfter(late.time + 4000);
      await ctx.push('during 2');
    },
    pills: /^$/,
    settles: '接收中',
    sameStream: true,
  },
  {
    key: 'e500',
    name: 'the channel lookup answers 500: the pill says so, and keeps saying it; the stream runs on',
    async fault(ctx) {
      await ctx.service.fault('member-channel', { status: 500, count: 2 });
      ctx.since = Date.now();
      await ctx.push('during 1');
      await ctx.app.until(pillIs('频道识别失败 500'), 'the failed lookup');
      await ctx.lookups(3); // the third is answered as usual, and writes nothing
      await ctx.push('during 2');
    },
    pills: /^频道识别失败 500$/,
    settles: '频道识别失败 500',
    sameStream: true,
  },
  {
    key: 'cut',
    name: 'the stream is cut in the middle of a block: the half is dropped, the next poll opens it again',
    async fault(ctx) {
      await ctx.raw(`event: message\ndata: {"content":"${ctx.line('half')}`);
      await ctx.service.cutStreams(CHANNEL);
    },
    pills: /^连接中断 → 接收中$/,
    settles: '接收中',
    reopens: true,
  },
  {
    key: 'end',
    name: 'the stream ends cleanly after half a block: the half is dropped, the next poll opens it again',
    async fault(ctx) {
      await ctx.raw(`event: message\ndata: {"content":"${ctx.line('half')}`);
      await ctx.service.endStreams(CHANNEL);
    },
    pills: /^连接中断 → 接收中$/,
    settles: '接收中',
    reopens: true,
  },
  {
    key: 'utf8',
    name: 'bytes that are not UTF-8 draw U+FFFD; a character split between chunks arrives whole',
    async fault(ctx) {
      await ctx.raw(Buffer.concat([
        Buffer.from(`event: message\ndata: {"content":"${ctx.line('bad')} `),
        Buffer.from([0xff, 0xc3]),
        Buffer.from(' end"}\n\n'),
      ]));
      ctx.expect('bad \uFFFD\uFFFD end');
      const han = Buffer.from('弹');
      await ctx.raw(Buffer.concat([Buffer.from(`event: message\ndata: {"content":"${ctx.line('split ')}`), han.subarray(0, 2)]));
      await ctx.raw(Buffer.concat([han.subarray(2), Buffer.from('"}\n\n')]));
      ctx.expect('split 弹');
    },
    pills: /^$/,
    settles: '接收中',
  },
  {
    key: 'crlf',
    name: 'a body with CRLF blank lines completes no block; after a LF blank line the next block is drawn',
    async fault(ctx) {
      const crlf = (label) => `event: message\r\ndata: {"content":"${ctx.line(label)}"}\r\n\r\n`;
      await ctx.raw(crlf('crlf 1') + crlf('crlf 2'));
      // Ends the one block those made; its two data lines joined are not JSON.
      await ctx.raw('\n\n');
    },
    console: /dropped a stream block: SyntaxError/,
    pills: /^$/,
    settles: '接收中',
  },
  {
    key: 'json',
    name: 'data that is not JSON is dropped; the next message is drawn',
    async fault(ctx) {
      await ctx.raw(`event: message\ndata: {"content": "${ctx.line('unclosed')}"\n\n`);
      await ctx.raw(`event: message\ndata: ${ctx.line('plain text')}\n\n`);
    },
    console: /dropped a stream block: SyntaxError/,
    pills: /^$/,
    settles: '接收中',
  },
  {
    key: 'text',
    name: 'a message without text content is dropped; the next message is drawn',
    async fault(ctx) {
      await ctx.raw(block({ authorName: ctx.line('no content') }));
      await ctx.raw(block({ content: 42, authorName: ctx.line('number') }));
    },
    console: /dropped a stream block: TypeError/,
    pills: /^$/,
    settles: '接收中',
  },
  {
    key: 'huge',
    name: 'a 10 MB block without a blank line: the control page stays bounded in memory, later lines are drawn',
    async fault(ctx) {
      const [control] = await webProcesses(ctx.app.program);
      await resetPeak(control.pid);
      ctx.memory = { pid: control.pid, before: (await processInfo(control.pid)).rssKiB };
      await ctx.raw(`event: message\ndata: {"content":"${ctx.line('huge')} `);
      const part = 'x'.repeat(MiB);
      for (let sent = 0; sent < 10; sent += 1) await ctx.raw(part);
      await ctx.raw('"}\n\n');
    },
    async check(ctx) {
      const { rssKiB, peakKiB } = await processInfo(ctx.memory.pid);
      const grew = (peakKiB - ctx.memory.before) / 1024;
      console.log(`huge: the control page's web process ${(ctx.memory.before / 1024).toFixed(0)} MB before, ` +
        `peak ${(peakKiB / 1024).toFixed(0)} MB, ${(rssKiB / 1024).toFixed(0)} MB after`);
      assert.ok(grew < 64, `the control page grew by ${grew.toFixed(0)} MB at its peak`);
    },
    console: /discarded an unfinished stream block/,
    pills: /^$/,
    settles: '接收中',
  },
  {
    key: 'kill',
    name: 'the pages’ web process is killed: both pages come back, the stream opens again, chat flies again',
    async fault(ctx) {
      // One web process may serve both windows, or each its own: all die.
      for (const { pid } of await webProcesses(ctx.app.program)) process.kill(pid, 'SIGKILL');
      await ctx.app.program.waitForLine(/the page of main ended unexpectedly; reloading/);
      await ctx.app.program.waitForLine(/the page of danmaku ended unexpectedly; reloading/);
      await waitFor(async () => (await ctx.streams()) === 0, { what: 'the dead page’s stream to close' });
      await ctx.app.watchOverlay();
      // The test attaches to the new page some time after it is back; the
      // page's own load time says when that was.
      const loaded = await ctx.app.overlay.evaluate(`performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventEnd`);
      ctx.note = `the new overlay page had loaded after ${Math.round(loaded - ctx.since)} ms`;
    },
    // Only now: the time the test takes to attach to the new control page is not the program's.
    async flowing(ctx) {
      await ctx.app.reinspect();
      await ctx.app.watchPill();
    },
    async check(ctx) {
      const reopened = (await ctx.service.log()).find((r) => r.time >= ctx.since && r.path.endsWith('/stream'));
      ctx.note += `, and asked for the stream again after ${reopened.time - ctx.since} ms`;
    },
    // Lines sent before the new overlay page subscribed are not received.
    reloadsOverlay: true,
    settles: '接收中',
    reopens: true,
  },
  {
    key: 'tokens',
    name: 'the service restarts with new tokens: 频道识别失败 401, no new login, and nothing more arrives',
    async fault(ctx) {
      await ctx.service.revokeTokens();
      await ctx.service.cutStreams(CHANNEL);
      ctx.since = Date.now();
      await ctx.lookups(2);
      await ctx.app.until(pillIs('频道识别失败 401'), 'the refused lookup');
    },
    async check(ctx) {
      const log = await ctx.service.log();
      assert.deepEqual(log.filter((r) => r.time >= ctx.since && /bot-login|stream/.test(r.path)), []);
    },
    // A poll may fall between the two steps of the fault.
    pills: /^(频道识别失败 401 → )?连接中断 → 频道识别失败 401$/,
    settles: '频道识别失败 401',
    heals: false,
  },
];

describe('faults between the service and the overlay', { skip }, () => {
  let desktop;
  let service;
  let shared; // the program the scenarios without `start` share
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  const streams = async () => (await service.streams())[CHANNEL] ?? 0;

  async function prepareService() {
    await service.reset();
    await service.setMembers([MEMBER]);
    await service.setPresence(MEMBER.murraUserId, CHANNEL, 'Lobby');
  }

  // Waits until the program's stream is open, then records what the overlay
  // draws and what the pill says.
  async function watch(app) {
    await waitFor(async () => (await streams()) === 1, { what: 'the stream', timeout: 20000 });
    await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
    await app.watchOverlay();
    await app.watchPill();
    return app;
  }

  async function sharedProgram() {
    if (!shared) {
      await prepareService();
      const app = await startSession(desktop);
      await app.store(STORED);
      shared = await watch(app);
    }
    return shared;
  }

  for (const scenario of SCENARIOS) {
    it(scenario.name, async () => {
      const sent = []; // the scenario's lines the service delivered, in order
      const line = (label) => `${scenario.key} ${label}`;
      const ofScenario = (texts) => texts.filter((text) => text.startsWith(`${scenario.key} `));
      const ctx = {
        desktop,
        get service() {
          return service;
        },
        since: Date.now(),
        line,
        streams,
        watch,
        async restartService() {
          service = await startBuildService();
          await prepareService();
        },
        async push(label) {
          const { streams: open } = await service.push(CHANNEL, { content: line(label) });
          if (open > 0) sent.push(line(label));
          return open;
        },
        /** Bytes the fault writes as they are, to the one open stream. */
        async raw(bytes) {
          const { streams: open } = await service.pushBytes(CHANNEL, Buffer.from(bytes));
          assert.equal(open, 1, 'no stream was open for the fault');
        },
        /** A line the fault's own bytes should draw. */
        expect: (label) => sent.push(line(label)),
        /** Waits for `count` channel lookups since the fault; gives them. */
        lookups: (count) => waitFor(async () => {
          const found = (await service.log()).filter((r) => r.time >= ctx.since && r.path.endsWith('member-channel'));
          return found.length >= count && found;
        }, { what: `${count} channel lookups`, timeout: 15000 }),
        lookupAfter: (time) => waitFor(async () => (await service.log()).some((r) => r.time > time && r.path.endsWith('member-channel')),
          { what: 'a later channel lookup', timeout: 15000 }),
      };

      let app;
      let mark = { stdout: 0, stderr: 0 };
      let drawnBefore = [];
      if (scenario.start) {
        await prepareService();
        app = ctx.app = await scenario.start(ctx);
      } else {
        app = ctx.app = await sharedProgram();
        await waitFor(async () => (await streams()) === 1, { what: 'the stream', timeout: 20000 });
        assert.ok((await ctx.push('before 1')) && (await ctx.push('before 2')), 'the stream was not open');
        await app.waitForDrawn(line('before 2'));
        drawnBefore = ofScenario(await app.drawn());
        await app.control.evaluate('(window.pills = [], window.pillsAt = [], true)');
        mark = { stdout: app.program.stdout.length, stderr: app.program.stderr.length };
        ctx.since = Date.now();
        await scenario.fault(ctx);
      }
      const firstAfterFault = drawnBefore.length;

      if (scenario.heals !== false) {
        // Probes until one is drawn; those pushed while no stream was open
        // were never delivered.
        let probe = 0;
        await waitFor(async () => {
          await ctx.push(`probe ${(probe += 1)}`);
          return (await app.drawn()).some((text) => text.startsWith(line('probe ')));
        }, { what: 'chat to flow again', interval: 250, timeout: 30000 });
        await scenario.flowing?.(ctx);
      }
      const delivered = sent.length;
      await ctx.push('after 1');
      await ctx.push('after 2');
      if (scenario.heals === false) {
        assert.equal(sent.length, delivered, 'a line was delivered after the fault');
      } else {
        await app.waitForDrawn(line('after 2'));
      }

      const [drawn, drawnAt] = await app.overlay.evaluate('[window.drawn, window.drawnAt]');
      const drawnAfter = ofScenario(drawn);
      let expected = sent;
      if (scenario.reloadsOverlay) {
        const firstProbe = sent.indexOf(drawnAfter.find((text) => text.startsWith(line('probe '))));
        expected = sent.filter((text, index) => index >= firstProbe || !text.startsWith(line('probe ')));
      }
      await scenario.check?.(ctx);
      assert.deepEqual((scenario.reloadsOverlay ? [...drawnBefore, ...drawnAfter] : drawnAfter).map(clip), expected.map(clip));

      await app.until(pillIs(scenario.settles), `the pill to settle on ${scenario.settles}`);
      const [pills, pillsAt] = await app.control.evaluate('[window.pills, window.pillsAt]');
      const seen = pills.filter((text, index) => text !== pills[index - 1]).join(' → ');
      if (scenario.pills) assert.match(seen, scenario.pills);
      if (scenario.console) {
        const output = [...app.program.stdout.slice(mark.stdout), ...app.program.stderr.slice(mark.stderr)];
        assert.ok(output.some((text) => scenario.console.test(text)), `no console line like ${scenario.console}`);
      }
      if (scenario.sameStream || scenario.reopens) {
        const opens = (await service.log()).filter((r) => r.time >= ctx.since && r.path.endsWith('/stream'));
        assert.equal(opens.length, scenario.reopens ? 1 : 0, 'streams opened after the fault');
      }

      // Measured, never asserted: from the fault to the first line of the
      // scenario drawn after it, and to the first write of the pill's final text.
      const firstDrawn = drawn.findIndex((text) => sent.indexOf(text) >= firstAfterFault);
      const flow = firstDrawn === -1 ? 'never, as it should' : `after ${drawnAt[firstDrawn] - ctx.since} ms`;
      let last = pills.length - 1;
      while (last > 0 && pills[last - 1] === pills[last]) last -= 1;
      // A page started during the scenario wrote its first texts before they were recorded.
      const recorded = !scenario.start && !scenario.flowing;
      const pill = !recorded ? `"${scenario.settles}" at the end` :
        pills.length > 0 ? `"${seen}", settled after ${pillsAt[last] - ctx.since} ms` : `unchanged ("${scenario.settles}")`;
      console.log(`${scenario.key}: pill ${pill}; chat flowing again ${flow}${ctx.note ? ` (${ctx.note})` : ''}`);
      if (scenario.start) await app.program.stop();
    });
  }
});
