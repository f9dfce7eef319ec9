import { strict as assert } from 'node:assert';
import { after, before, describe, it } from 'node:test';

import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { startProgram } from './lib/program.js';
import { stopAll, waitFor } from './lib/processes.js';
import { waitForViewable, waitForWindow } from './lib/x11.js';

// The program talks to the service its build names, so the local service
// must listen exactly there.
const skip = await buildServiceSkipReason();

describe('chat from the service to the overlay, in the real program', { skip }, () => {
  let desktop;
  let service;
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
  });
  after(async () => {
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  it('follows the member between channels and heals a dropped stream', async () => {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', 'c-a', 'Lobby');
    const program = await startProgram(desktop);
    const control = await program.inspect('murra://app/index.html');
    await control.evaluate(`(async () => {
      const [api, tracking] = await Promise.all([import('/assets/api.js'), import('/assets/tracking.js')]);
      window.statuses = [];
      tracking.setTrackingView({ status: (text) => window.statuses.push(text), channel() {} });
      await api.ensureToken();
      tracking.startTracking('m1');
      return true;
    })()`);
    const streamOpen = (channel) =>
      waitFor(async () => (await service.streams())[channel] === 1, { what: `a stream to ${channel}` });
    await streamOpen('c-a');
    await waitForViewable(desktop, await waitForWindow(desktop, '^MURRA 弹幕层$'));
    const overlay = await program.inspect('murra://app/danmaku.html');
    await overlay.evaluate(`(() => {
      window.drawn = [];
      new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach((n) => window.drawn.push(n.textContent))))
        .observe(document.getElementById('danmaku-stage'), { childList: true });
      return true;
    })()`);
    const drawn = () => overlay.evaluate('window.drawn');

    await service.push('c-a', { content: '你好 👋', authorName: 'Bob' });
    await waitFor(async () => (await drawn()).length === 1, { what: 'the first line' });

    await service.setPresence('m1', 'c-b', 'Stage');
    await streamOpen('c-b');
    await service.push('c-a', { content: 'not for us any more' });
    await service.push('c-b', { content: 'on the stage' });
    await waitFor(async () => (await drawn()).length === 2, { what: 'the line from the new channel' });

    await service.cutStreams('c-b');
    await streamOpen('c-b'); // the next poll opens it again
    await service.push('c-b', { content: 'healed' });
    await waitFor(async () => (await drawn()).length === 3, { what: 'the line after the drop' });
    assert.deepEqual(await drawn(), ['Bob: 你好 👋', 'on the stage', 'healed']);
    assert.ok((await control.evaluate('window.statuses')).includes('连接中断'));
    await program.stop();
  });
});
