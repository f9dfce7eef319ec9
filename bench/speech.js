// Reading chat aloud in the real program, under Xvfb with a window manager and
// a compositor: the program's CPU (its process tree) and that of the speech
// service it starts (speech-dispatcher and its espeak-ng module, which live
// outside the program's tree), with a message every 2 s, speech off and on.
// Sound goes to a private PulseAudio server's null sink.
//
//   node bench/speech.js [--seconds N]    N: each figure (default 60)

import { buildApiBase, buildServiceSkipReason } from '../tests/desktop/lib/build_service.js';
import { startDesktop } from '../tests/desktop/lib/desktop.js';
import { makeHome, startProgram } from '../tests/desktop/lib/program.js';
import { stopAll, waitFor } from '../tests/desktop/lib/processes.js';
import { startSoundServer, stopSpeechService } from '../tests/desktop/lib/sound.js';
import { cpuShare, pidsMatching, tree } from './lib/cpu.js';
import { CHANNEL, TRACK_MEMBER, startBenchService } from './lib/pipeline.js';

const seconds = Number(process.argv[process.argv.indexOf('--seconds') + 1]) || 60;
const unusable = await buildServiceSkipReason();
if (unusable) throw new Error(`cannot run against the local service: ${unusable}`);
const base = await buildApiBase();
const service = await startBenchService(Number(base.port || 80), base.hostname.replace(/^\[|\]$/g, ''));
const sound = await startSoundServer();
const desktop = await startDesktop();

// Short chat lines, as people type them, about two seconds of speech each.
const lines = ['大家好', '这波打得漂亮', '666', '有人一起吗', '哈哈哈哈', '下一把见', '主播加油'];
let sequence = 0;
const send = () => {
  const content = lines[sequence++ % lines.length];
  service.community.broadcast(CHANNEL, { content, authorName: 'Bench' });
};

/** Turns speech on or off in the record, as saving "更多设置" does. */
const setSpeech = (control, on) => control.evaluate(`Promise.all([import('/assets/store.js'), import('/assets/speech_player.js')])
  .then(([store, player]) => {
    store.updateSettings({ speakMessages: ${on} });
    if (!${on}) player.stopSpeaking();
    return true;
  })`);

async function measure(program) {
  let running = true;
  const sending = (async () => {
    while (running) {
      send();
      await new Promise((resolve) => setTimeout(resolve, 2000));
    }
  })();
  const shares = await cpuShare({
    program: () => tree(program.pid),
    speech: async () => {
      const pids = [...(await pidsMatching('speech-dispatcher')), ...(await pidsMatching('sd_espeak-ng'))];
      return pids.filter((pid) => pid !== program.pid);
    },
  }, seconds);
  running = false;
  await sending;
  return { program: shares.program * 100, speech: shares.speech * 100 };
}

try {
  const home = await makeHome();
  const program = await startProgram(desktop, { home, env: sound.env });
  const control = await program.inspect('murra://app/index.html');
  await control.evaluate(TRACK_MEMBER);
  await waitFor(() => service.community.streamCount(CHANNEL) === 1, { what: 'the stream to open', timeout: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 10000));

  const off = await measure(program);
  await setSpeech(control, true);
  const on = await measure(program);
  await setSpeech(control, false);
  console.log(`a message every 2 s, over ${seconds} s (% of one core):`);
  console.log(`  speech off: the program ${off.program.toFixed(2)} %`);
  console.log(`  speech on:  the program ${on.program.toFixed(2)} %, the speech service ${on.speech.toFixed(2)} %`);
  await program.handle.stop();
  await stopSpeechService(home);
} finally {
  service.stop();
  await stopAll();
  await sound.stop();
  await desktop.stop();
}
