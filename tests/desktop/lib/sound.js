// What the program says aloud, heard for real: a private PulseAudio server
// whose only sink plays into nothing, and a recorder on that sink's monitor.
// The recording is cut into 10 ms frames with the time each was heard, so a
// test can ask when sound began or ended; sox measures the parts a test
// states a level for.

import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { atStopAll, startProcess, waitFor } from './processes.js';

const run = promisify(execFile);

export const RATE = 16000;
const FRAME = RATE / 100;
// A frame louder than this is sound: espeak-ng's speech is near 0.06 RMS,
// the null sink's silence exactly 0.
export const LOUD = 0.005;

/**
 * Starts the sound server. `env` is what a program needs to play into it;
 * `stop()` ends it.
 */
export async function startSoundServer() {
  const folder = await mkdtemp(join(tmpdir(), 'murra-sound-'));
  const socket = join(folder, 'native');
  const env = { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CONFIG_HOME: folder };
  const server = startProcess('pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm',
    '-L', `module-null-sink sink_name=murra_speech rate=${RATE} channels=1`,
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
  ], { env });
  const clientEnv = { PULSE_SERVER: `unix:${socket}`, PULSE_SINK: 'murra_speech' };
  await waitFor(async () => {
    try {
      await run('pactl', ['info'], { env: { ...process.env, ...clientEnv } });
      return true;
    } catch {
      return false;
    }
  }, { what: 'the sound server', timeout: 15000 });
  const stop = atStopAll(async () => {
    await server.stop();
    await rm(folder, { recursive: true, force: true });
  });
  return { env: clientEnv, stop, record: () => startRecorder(clientEnv) };
}

/** Records the sink until stop(); its frames are { at (Date.now()), rms }. */
async function startRecorder(clientEnv) {
  const recorder = startProcess('parec', [
    '--device=murra_speech.monitor', '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=1',
    '--latency-msec=10',
  ], { env: { ...process.env, ...clientEnv } });
  const frames = [];
  let pending = Buffer.alloc(0);
  recorder.child.stdout.on('data', (chunk) => {
    const now = Date.now();
    pending = Buffer.concat([pending, chunk]);
    const whole = Math.floor(pending.length / (FRAME * 2));
    for (let f = 0; f < whole; f++) {
      let sum = 0;
      for (let i = 0; i < FRAME; i++) {
        const value = pending.readInt16LE((f * FRAME + i) * 2) / 32768;
        sum += value * value;
      }
      // The last frame of a chunk was heard as it arrived, the others 10 ms apart before it.
      const pcm = pending.subarray(f * FRAME * 2, (f + 1) * FRAME * 2);
      frames.push({ at: now - (whole - 1 - f) * 10, rms: Math.sqrt(sum / FRAME), pcm });
    }
    pending = pending.subarray(whole * FRAME * 2);
  });
  await waitFor(() => frames.length > 10, { what: 'the recorder to hear the sink' });

  const within = (from, to = Infinity) => frames.filter((frame) => frame.at >= from && frame.at <= to);
  return {
    frames,
    stop: () => recorder.stop(),
    /** When sound was first heard at or after `from`, or null. */
    firstSound: (from) => within(from).find((frame) => frame.rms > LOUD)?.at ?? null,
    /** When sound was last heard between `from` and `to`, or null. */
    lastSound(from, to) {
      const loud = within(from, to).filter((frame) => frame.rms > LOUD);
      return loud.length > 0 ? loud.at(-1).at : null;
    },
    /**
     * The stretches of sound between `from` and `to` that silences of at
     * least `gap` ms separate: one per utterance when gap is longer than a
     * pause inside one.
     */
    stretches(from, to, gap) {
      const found = [];
      for (const frame of within(from, to)) {
        if (frame.rms <= LOUD) continue;
        const last = found.at(-1);
        if (last && frame.at - last.end < gap) last.end = frame.at;
        else found.push({ start: frame.at, end: frame.at });
      }
      return found;
    },
    /** sox's measure ("RMS amplitude", "Maximum amplitude", …) of what was heard from `from` to `to`. */
    async soxStat(from, to) {
      const file = join(await mkdtemp(join(tmpdir(), 'murra-recording-')), 'sink.raw');
      await writeFile(file, Buffer.concat(within(from, to).map((frame) => frame.pcm)));
      const { stderr } = await run('sox', ['-t', 'raw', '-r', String(RATE), '-e', 'signed', '-b', '16', '-c', '1', file, '-n', 'stat']);
      await rm(join(file, '..'), { recursive: true, force: true });
      return Object.fromEntries(
        stderr.split('\n').map((line) => line.split(':')).filter((parts) => parts.length === 2)
          .map(([name, value]) => [name.trim().replace(/\s+/g, ' '), Number(value)]),
      );
    },
  };
}

/** Ends the speech service that the program in `home` started on demand. */
export async function stopSpeechService(home) {
  const pidFile = join(home.env.XDG_RUNTIME_DIR, 'speech-dispatcher', 'pid', 'speech-dispatcher.pid');
  let pid;
  try {
    pid = Number((await readFile(pidFile, 'utf8')).trim());
  } catch {
    return;
  }
  if (!pid) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  await waitFor(async () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, { what: 'the speech service to end', timeout: 10000 });
}
