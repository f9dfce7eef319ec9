import { strict as assert } from 'node:assert';
import { after, afterEach, before, beforeEach, describe, it } from 'node:test';

import { waitFor } from '../desktop/lib/processes.js';
import { launchBrowser } from './lib/browser.js';
import { startPagesServer } from './lib/pages_server.js';
import { startService } from './lib/service.js';
import { ShellShim } from './lib/shell_shim.js';

const MEMBERS = [
  { murraUserId: 'm1', displayName: 'Alice', username: 'alice' },
  { murraUserId: 'm2', displayName: '', nickname: '小明', username: 'xiaoming' },
  { murraUserId: 'm3', displayName: '<img src=x onerror="window.injected=1">', username: 'mallory' },
];
const SETTINGS_KEY = 'murra-danmaku-settings';
const CLOSE_KEY = 'murra-danmaku-close-choice';

describe('control page against the local service', () => {
  let service;
  let server;
  let browser;
  let context;
  let shell;
  let page;
  let consoleErrors;

  before(async () => {
    service = await startService();
    server = await startPagesServer({ apiBase: service.base });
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
    context = await browser.newContext({ viewport: { width: 660, height: 600 } });
    shell = new ShellShim();
    await shell.attach(context);
  });
  afterEach(async () => {
    await context?.close();
  });

  // Opens the control page as a start of the program with `stored` in page storage.
  async function open({ settings, closeChoice } = {}) {
    await context.addInitScript(
      ([items]) => {
        // Only the first load: a reload must see what the page itself stored.
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      },
      [{ ...(settings && { [SETTINGS_KEY]: JSON.stringify(settings) }), ...(closeChoice && { [CLOSE_KEY]: closeChoice }) }],
    );
    page = await context.newPage();
    consoleErrors = [];
    page.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
    await page.goto(`${server.origin}/index.html`);
  }

  const read = (expression) => page.evaluate(expression);
  const until = (expression, what) => waitFor(() => page.evaluate(expression), { what, timeout: 8000 });
  const pill = (id) => read(`[document.getElementById('${id}').textContent, document.getElementById('${id}').dataset.tone ?? null]`);
  const shown = () => read(`['identity-view', 'settings-view', 'close-dialog'].filter((id) => !document.getElementById(id).hidden)`);
  const listText = () => read(`document.getElementById('member-list').textContent`);
  const rows = () =>
    page.$$eval('#member-list .member-item', (items) =>
      items.map((row) => [row.querySelector('.member-name').textContent, row.querySelector('.member-id').textContent, row.dataset.selected]),
    );
  const stored = async () => JSON.parse(await read(`localStorage.getItem('${SETTINGS_KEY}')`));
  const commands = () => shell.commands.map((c) => c.cmd);
  const broadcasts = () => shell.sent.filter((s) => s.args.event === 'danmaku-settings').map((s) => s.args.payload);
  const lookups = async () => (await service.log()).filter((r) => r.path.endsWith('member-channel')).map((r) => r.query.murraUserId);
  const loaded = () => until(`document.getElementById('connection-status').textContent !== '登录中'`, 'the member list');

  describe('start-up', () => {
    it('logs in, lists the members as text, and waits for a choice', async () => {
      await service.fault('bot-login', { delayMs: 600 });
      await open();
      assert.deepEqual(await pill('connection-status'), ['登录中', 'pending']);
      assert.deepEqual(await shown(), ['identity-view']);
      assert.equal(await read('document.activeElement.id'), 'member-search');
      assert.equal(await read('document.documentElement.lang'), 'zh-CN');
      assert.equal(await read('document.title'), 'MURRA Danmaku');
      await shell.until(() => commands().includes('show_main_window'));
      assert.equal(shell.titles.get('main'), 'MURRA Danmaku');
      assert.equal(broadcasts()[0].userToken, '');

      await loaded();
      assert.deepEqual(await pill('connection-status'), ['请选择', 'idle']);
      assert.deepEqual(await rows(), [
        ['Alice', 'm1', 'false'],
        ['小明', 'm2', 'false'],
        [MEMBERS[2].displayName, 'm3', 'false'],
      ]);
      assert.equal(await read('document.querySelectorAll("#member-list img").length'), 0);
      assert.equal(await read('window.injected'), undefined);
      assert.deepEqual(await lookups(), []); // nobody chosen, nothing tracked
    });

    it('says so when the service has no members', async () => {
      await service.setMembers([]);
      await open();
      await loaded();
      assert.deepEqual(await pill('connection-status'), ['无成员', 'error']);
      assert.equal(await listText(), '没有可用成员');
    });

    it('shows a stored member at once, then takes their current name and tracks them', async () => {
      await service.setPresence('m1', 'c-a', 'Lobby');
      await service.fault('bot-login', { delayMs: 600 });
      await open({ settings: { memberId: 'm1', memberName: 'Old name', channelId: 'c-a', fontSize: 40 } });
      assert.deepEqual(await shown(), ['settings-view']);
      assert.equal(await read(`document.getElementById('selected-member-name').textContent`), 'Old name');
      assert.deepEqual(await pill('settings-status'), ['等待频道', null]);
      assert.equal(await read(`document.getElementById('font-size').value`), '40');
      assert.equal(await read(`document.getElementById('current-channel').value`), 'c-a');

      await until(`document.getElementById('settings-status').textContent === '接收中'`, 'the stream');
      assert.equal(await read(`document.getElementById('selected-member-name').textContent`), 'Alice');
      assert.equal((await stored()).memberName, 'Alice');
      assert.equal(await read(`document.getElementById('current-channel').value`), 'Lobby');
      assert.deepEqual(await lookups(), ['m1']);
      assert.ok(commands().includes('show_danmaku_overlay'));
    });

    it('forgets a stored member who is gone', async () => {
      await open({ settings: { memberId: 'gone', memberName: 'Ghost', channelId: 'c-9', speed: 20 } });
      await loaded();
      assert.deepEqual(await shown(), ['identity-view']);
      assert.deepEqual(await pill('connection-status'), ['请选择', 'idle']);
      assert.deepEqual(await rows().then((r) => r.length), 3);
      const record = await stored();
      assert.deepEqual([record.memberId, record.memberName, record.channelId, record.speed], ['', '', '', 20]);
      assert.equal(await read(`document.getElementById('current-channel').value`), '等待识别');
      assert.deepEqual(await lookups(), []);
    });

    for (const [name, settings, view] of [
      ['with nothing stored', undefined, 'identity-view'],
      ['with a stored member, who keeps the settings view', { memberId: 'm1', memberName: 'Alice' }, 'settings-view'],
    ]) {
      it(`shows a failed login ${name}`, async () => {
        await service.fault('bot-login', { status: 500 });
        await open({ settings });
        await loaded();
        assert.deepEqual(await pill('connection-status'), ['登录失败', 'error']);
        assert.equal(await listText(), '无法加载成员');
        assert.deepEqual(await shown(), [view]);
        if (settings) assert.deepEqual(await pill('settings-status'), ['登录失败', 'error']);
        assert.ok(consoleErrors.some((e) => e.includes('bot login failed: 500')));
        assert.deepEqual(await lookups(), []);
      });
    }

    it('keeps every stored field through a save, and never stores the token', async () => {
      await open({ settings: { memberId: 'm1', memberName: 'Alice', theme: { dark: true }, lanes: 5 } });
      await until(`document.getElementById('selected-member-name').textContent === 'Alice'`, 'the restored member');
      await page.click('#save-settings');
      const record = await stored();
      assert.deepEqual([record.theme, record.lanes, record.density, record.userToken], [{ dark: true }, 5, 5, '']);
    });
  });

  describe('finding oneself', () => {
    const many = Array.from({ length: 100 }, (_, i) => ({ murraUserId: `u-${String(i).padStart(3, '0')}`, username: `user${i}` }));

    it('shows at most 80 rows, and Enter picks the first match or nothing', async () => {
      await service.setMembers(many);
      await open();
      await loaded();
      assert.equal((await rows()).length, 80);
      await page.fill('#member-search', 'nobody');
      assert.equal(await listText(), '没有匹配成员');
      await page.press('#member-search', 'Enter');
      assert.deepEqual(await shown(), ['identity-view']);

      await page.fill('#member-search', '  USER5 ');
      assert.deepEqual((await rows()).map(([name]) => name), ['user5', ...Array.from({ length: 10 }, (_, i) => `user${50 + i}`)]);
      await page.fill('#member-search', 'user');
      assert.equal((await rows()).length, 80);
      await page.fill('#member-search', '');
      await page.press('#member-search', 'Enter'); // an empty search: the first of the whole list
      assert.deepEqual(await shown(), ['settings-view']);
      assert.equal((await stored()).memberId, 'u-000');
      await waitFor(async () => (await lookups()).length === 1, { what: 'tracking of u-000' });
    });

    it('takes unsaved edits along to the chosen member, and goes back without forgetting them', async () => {
      await service.setPresence('m2', 'c-b', 'Stage');
      await service.setPresence('m1', 'c-a', 'Lobby');
      await open({ settings: { memberId: 'm1', memberName: 'Alice' } });
      await until(`document.getElementById('settings-status').textContent === '接收中'`, 'the stream of m1');
      await page.fill('#font-size', '50');
      await page.click('#change-member');

      assert.deepEqual(await shown(), ['identity-view']);
      assert.deepEqual(await pill('connection-status'), ['请选择', 'idle']);
      assert.equal(await read('document.activeElement.id'), 'member-search');
      assert.deepEqual((await rows())[0], ['Alice', 'm1', 'true']);
      assert.equal(commands().at(-1), 'hide_danmaku_overlay');
      await waitFor(async () => ((await service.streams())['c-a'] ?? 0) === 0, { what: 'the stream of m1 to end' });
      assert.equal((await stored()).memberId, 'm1'); // nothing saved by going back

      // Held back, so that the record is read before tracking fills the channel in.
      await service.fault('member-channel', { delayMs: 1500 });
      await page.fill('#member-search', 'xiao');
      await page.press('#member-search', 'Enter');
      assert.equal(await read(`document.getElementById('selected-member-name').textContent`), '小明');
      const record = await stored();
      assert.deepEqual([record.memberId, record.memberName, record.channelId, record.fontSize], ['m2', '小明', '', 50]);
      await waitFor(() => broadcasts().some((b) => b.channelId === 'c-b'), { what: 'the broadcast of tracking' });
      assert.equal(broadcasts().find((b) => b.channelId === 'c-b').fontSize, 50);
    });

    it('shows the empty list after a failed login when the user goes back', async () => {
      await service.fault('bot-login', { status: 503 });
      await open({ settings: { memberId: 'm1', memberName: 'Alice' } });
      await loaded();
      await page.click('#change-member');
      assert.equal(await listText(), '没有可用成员');
      assert.deepEqual(await pill('connection-status'), ['请选择', 'pending']);
    });
  });

  it('saves clamped values while the fields keep the text as typed', async () => {
    await open({ settings: { memberId: 'm1', memberName: 'Alice' } });
    await until(`document.getElementById('selected-member-name').textContent === 'Alice'`, 'the restored member');
    await page.fill('#font-size', '100');
    await page.fill('#speed', '5');
    await page.fill('#density', '20');
    await page.selectOption('#display-area', 'half');
    await page.$eval('#opacity', (slider) => { slider.value = '55'; });
    await page.$eval('#color', (input) => { input.value = '#12ab34'; });
    await page.fill('#blocked-words', '  剧透 ，spoiler ');
    await page.click('#save-settings');

    assert.deepEqual(await pill('settings-status'), ['已保存', 'online']);
    const record = await stored();
    assert.deepEqual(
      [record.fontSize, record.speed, record.density, record.displayArea, record.opacity, record.color, record.blockedWords],
      [72, 6, 14, 'half', 55, '#12ab34', '剧透 ，spoiler'],
    );
    assert.deepEqual(await read(`['font-size', 'speed', 'density'].map((id) => document.getElementById(id).value)`), ['100', '5', '20']);
    const sent = broadcasts().at(-1);
    assert.deepEqual([sent.fontSize, sent.userToken, sent.memberId], [72, '', 'm1']);
  });

  describe('window chrome', () => {
    const dialogState = () =>
      read(`[!document.getElementById('close-dialog').hidden, document.getElementById('remember-close-choice').checked, document.activeElement.id]`);
    const closeRequest = () => shell.emitTo('main', 'close-requested', null);
    const choice = () => read(`localStorage.getItem('${CLOSE_KEY}')`);
    const ready = () => shell.until(() => shell.listens('main', 'close-requested') && commands().includes('show_main_window'));

    it('asks on the first close request, and is dismissed by Escape or the backdrop', async () => {
      await open();
      await ready();
      await page.$eval('#remember-close-choice', (box) => { box.checked = true; }); // left over from an earlier question
      await closeRequest();
      assert.deepEqual(await dialogState(), [true, false, 'close-to-tray']);
      await page.click('.close-dialog .dialog-copy'); // inside the box: stays
      assert.equal((await dialogState())[0], true);
      await page.keyboard.press('Escape');
      assert.equal((await dialogState())[0], false);
      await page.keyboard.press('Escape'); // while hidden: nothing
      await closeRequest();
      await page.mouse.click(20, 20); // the backdrop itself
      assert.equal((await dialogState())[0], false);
      assert.equal(await choice(), null);
      assert.ok(!commands().some((c) => c === 'exit_app' || c === 'hide_main_window'));
    });

    const cases = [
      // [stored choice, what the user does, expected commands, stored afterwards]
      [null, ['#remember-close-choice', '#exit-app'], ['exit_app'], 'exit'],
      [null, ['#remember-close-choice', '#close-to-tray'], ['hide_main_window'], 'tray'],
      [null, ['#close-to-tray'], ['hide_main_window'], null],
      [null, ['#exit-app'], ['exit_app'], null],
      ['exit', [], ['exit_app'], 'exit'],
      ['tray', [], ['hide_main_window'], 'tray'],
      ['later', ['#close-to-tray'], ['hide_main_window'], 'later'], // not a choice: asks, and stores nothing
    ];
    for (const [remembered, clicks, expected, after] of cases) {
      it(`with ${remembered ?? 'nothing'} remembered, ${clicks.join(' then ') || 'no click'} gives ${expected}`, async () => {
        await open({ closeChoice: remembered ?? undefined });
        await ready();
        await closeRequest();
        assert.equal((await dialogState())[0], clicks.length > 0);
        for (const selector of clicks) await page.click(selector);
        await shell.until(() => commands().some((c) => expected.includes(c)));
        assert.equal((await dialogState())[0], false);
        assert.equal(await choice(), after);
        const quitting = expected.includes('exit_app');
        // Quitting stops tracking first, which asks for the overlay to hide.
        if (quitting) assert.deepEqual(commands().slice(-2), ['hide_danmaku_overlay', 'exit_app']);
        assert.equal(commands().includes('exit_app'), quitting);
      });
    }

    it('quits from the close button and hides from the minimize button, whatever is remembered', async () => {
      await open({ closeChoice: 'tray' });
      await ready();
      await page.click('#close-window');
      await shell.until(() => commands().includes('exit_app'));
      await context.close();

      context = await browser.newContext({ viewport: { width: 660, height: 600 } });
      shell = new ShellShim();
      await shell.attach(context);
      await open({ closeChoice: 'exit' });
      await ready();
      await page.click('#minimize-window');
      await shell.until(() => commands().includes('hide_main_window'));
      assert.ok(!commands().includes('exit_app'));
    });

    it('drags the window for a primary press on the title bar, but never from a button', async () => {
      await open();
      await ready();
      const drags = () => commands().filter((c) => c === 'start_window_drag').length;
      const press = async (x, y, button = 'left') => {
        await page.mouse.move(x, y);
        await page.mouse.down({ button });
        await page.mouse.up({ button });
      };
      await press(300, 40); // the title bar
      await press(300, 10); // the drag strip above it
      await shell.until(() => drags() === 2);
      await press(300, 40, 'right');
      await press(300, 40, 'middle');
      const buttons = await page.$$eval('.window-button', (list) => list.map((b) => b.getBoundingClientRect()).map((r) => [r.x + r.width / 2, r.y + r.height / 2]));
      for (const [x, y] of buttons) await press(x, y);
      await read('new Promise((resolve) => setTimeout(resolve, 100))');
      assert.equal(drags(), 2);
    });
  });
});
