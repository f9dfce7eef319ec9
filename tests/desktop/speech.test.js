import { strict as assert } from 'node:assert';
import { setTimeout as pause } from 'node:timers/promises';
import { after, afterEach, before, describe, it } from 'node:test';

import { invoke, received, record } from './lib/bridge_calls.js';
import { buildServiceSkipReason, startBuildService } from './lib/build_service.js';
import { startDesktop } from './lib/desktop.js';
import { makeHome } from './lib/program.js';
import { stopAll, waitFor } from './lib/processes.js';
import { startSession } from './lib/session.js';
import { startSoundServer, stopSpeechService } from './lib/sound.js';
import { xdotool } from './lib/x11.js';

// Reading the chat aloud in the real program, heard for real: the program
// starts Debian's speech-dispatcher on demand, whose espeak-ng module speaks
// Mandarin into a private sound server's null sink; a recorder on the sink's
// monitor tells when sound begins and ends.

const skip = await buildServiceSkipReason();
const CHANNEL = 'c-a';
// Utterances of one burst are apart by at least this much silence; a pause
// inside one (between syllables, at a comma) is far shorter.
const UTTERANCE_GAP_MS = 120;

describe('reading the chat aloud', { skip }, () => {
  let desktop;
  let service;
  let sound;
  let recorder;
  before(async () => {
    desktop = await startDesktop();
    service = await startBuildService();
    sound = await startSoundServer();
    recorder = await sound.record();
  });
  let running = null;
  afterEach(async () => {
    await running?.program.stop();
    if (running) await stopSpeechService(running.program.home);
    running = null;
  });
  after(async () => {
    await recorder?.stop();
    await sound?.stop();
    await service?.stop();
    await stopAll();
    await desktop?.stop();
  });

  /** The program, playing into the private sound server. */
  async function start(record) {
    const home = await makeHome();
    const app = await startSession(desktop, { home, env: sound.env });
    running = app;
    if (record) await app.store(record);
    return app;
  }

  /** The program with its member in the channel, its stream open, speech as `settings` say. */
  async function streaming(settings) {
    await service.setMembers([{ murraUserId: 'm1', displayName: 'Alice' }]);
    await service.setPresence('m1', CHANNEL, 'Lobby');
    const app = await start({ memberId: 'm1', memberName: 'Alice', ...settings });
    await waitFor(async () => (await service.streams())[CHANNEL] === 1, { what: 'the stream', timeout: 20000 });
    return app;
  }

  /** Waits until the sink has been quiet for `ms`, and gives the time it was last heard. */
  async function quiet(ms = 600) {
    await waitFor(() => {
      const last = recorder.lastSound(Date.now() - ms - 50, Date.now());
      return last === null;
    }, { what: 'silence', timeout: 30000 });
    return Date.now();
  }

  it('speaks through speech-dispatcher with a Mandarin voice, and stops at once', async () => {
    const app = await start();
    const asked = Date.now();
    const voices = await invoke(app.control, 'list_voices');
    const listing = Date.now() - asked;
    const again = Date.now();
    await invoke(app.control, 'list_voices');
    console.log(`speech: the service started and its voices listed in ${listing} ms, listed again in ${Date.now() - again} ms`);
    const mandarin = voices.find((voice) => voice.language === 'cmn');
    assert.ok(mandarin, `a Mandarin voice among ${voices.length}: ${JSON.stringify(voices.slice(0, 5))}`);
    // The languages' own voices, not every timbre of each.
    assert.ok(voices.length < 500, `${voices.length} voices listed`);

    await record(app.control, 'speech-ended');
    let from = await quiet();
    const { id } = await invoke(app.control, 'speak', { text: '你好，这是一条弹幕。', voice: mandarin.id, rate: 1, volume: 1 });
    await waitFor(() => recorder.firstSound(from) !== null, { what: 'the utterance to be heard', timeout: 5000 });
    const heardAfter = recorder.firstSound(from) - from;
    await waitFor(async () => (await received(app.control, 'speech-ended')).length === 1, { what: 'its end', timeout: 15000 });
    assert.deepEqual(await received(app.control, 'speech-ended'), [{ id, completed: true }]);
    console.log(`speech: heard ${heardAfter} ms after speak, the service started on demand`);

    // A long one, stopped while it is heard.
    from = await quiet();
    const long = await invoke(app.control, 'speak', { text: '一二三四五六七八九十'.repeat(6), voice: mandarin.id });
    await waitFor(() => recorder.firstSound(from) !== null, { what: 'the long utterance', timeout: 5000 });
    await pause(400);
    const stopped = Date.now();
    assert.equal(await invoke(app.control, 'stop_speaking'), null);
    await pause(1000);
    const last = recorder.lastSound(stopped - 50, Date.now());
    const tail = last === null ? 0 : last - stopped;
    console.log(`speech: silent ${tail} ms after stop_speaking`);
    assert.ok(tail <= 300, `sound went on ${tail} ms after the stop`);
    await waitFor(async () => (await received(app.control, 'speech-ended')).length === 2, { what: 'the stopped end' });
    assert.deepEqual((await received(app.control, 'speech-ended'))[1], { id: long.id, completed: false });
  });

  it('reads only what passes the filters while the overlay is shown, within its bounds, and stops on the shortcuts', async () => {
    const app = await streaming({
      speakMessages: true, speechTemplate: '{content}', blockedWords: '外挂',
      speechQueueLimit: 5, speechMaxLength: 60,
      hotkeyToggleOverlay: 'Ctrl+Alt+D', hotkeyStopSpeaking: 'Ctrl+Alt+S',
    });
    await record(app.control, 'speech-ended');
    const ended = async () => (await received(app.control, 'speech-ended')) ?? [];

    // A blocked message is never heard; the next one is, within 2 s.
    let from = await quiet();
    await service.push(CHANNEL, { authorName: 'Bob', content: '卖外挂加我' });
    await pause(3000);
    assert.equal(recorder.firstSound(from), null, 'the blocked message was heard');
    const blockedStat = await recorder.soxStat(from, Date.now());
    assert.ok(blockedStat['RMS amplitude'] < 0.001, `sox: ${JSON.stringify(blockedStat)}`);
    from = Date.now();
    await service.push(CHANNEL, { authorName: 'Bob', content: '大家好' });
    await waitFor(() => recorder.firstSound(from) !== null, { what: 'the message to be heard', timeout: 5000 });
    const heard = recorder.firstSound(from) - from;
    assert.ok(heard <= 2000, `heard ${heard} ms after the service sent it`);
    await waitFor(async () => (await ended()).length === 1, { what: 'its end', timeout: 15000 });

    // A burst of 20: the one being read and the 5 the queue holds, no more.
    from = await quiet();
    const burst = Array.from({ length: 20 }, (_, i) => ({ authorName: 'Bob', content: `第${i + 1}条` }));
    for (const message of burst) await service.push(CHANNEL, message);
    await waitFor(async () => (await ended()).length === 7, { what: 'the burst read', timeout: 60000 });
    await pause(3000);
    const stretches = recorder.stretches(from, Date.now(), UTTERANCE_GAP_MS);
    assert.equal((await ended()).length, 7, 'more utterances ended than the queue holds');
    assert.equal(stretches.length, 6, `utterances heard: ${JSON.stringify(stretches.map((s) => s.end - s.start))}`);
    console.log(`speech: heard ${heard} ms after the service; a burst of 20 gave ${stretches.length} utterances`);

    // The stop shortcut, and hiding the overlay with its own: silent within 300 ms.
    for (const key of ['ctrl+alt+s', 'ctrl+alt+d']) {
      from = await quiet();
      await service.push(CHANNEL, { authorName: 'Bob', content: '一二三四五六七八九十'.repeat(5) });
      await waitFor(() => recorder.firstSound(from) !== null, { what: 'the long message', timeout: 5000 });
      await pause(500);
      const pressed = Date.now();
      await xdotool(desktop, 'key', key);
      await pause(1500);
      const last = recorder.lastSound(pressed, Date.now());
      const tail = last === null ? 0 : last - pressed;
      console.log(`speech: silent ${tail} ms after ${key}`);
      assert.ok(tail <= 300, `sound went on ${tail} ms after ${key}`);
    }
    // Hidden, nothing more is read.
    from = Date.now();
    await service.push(CHANNEL, { authorName: 'Bob', content: '隐藏时不读' });
    await pause(3000);
    assert.equal(recorder.firstSound(from), null, 'a message was read while the overlay was hidden');
  });
});
