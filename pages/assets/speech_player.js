// Reads chat aloud through the shell's speech: one utterance at a time, the
// next one sent when the shell says the last has ended, the rest waiting in
// a bounded queue. The shell's speech is loaded by list_voices, so nothing
// here calls the shell before a message is to be read or the user asks for
// the voices; with the switch off no message reaches the shell at all.

import { listen } from './bridge.js';
import { callDesktop } from './desktop.js';
import { isOverlayShown, watchOverlay } from './overlay_visibility.js';
import { SpeechQueue, automaticVoice, speechText } from './speech.js';
import { currentSettings } from './store.js';

export const NO_SPEECH_IN_THIS_PROGRAM = '此版本不支持朗读';

export class SpeechPlayer {
  #call;
  #settings;
  #shown;
  #queue = new SpeechQueue();
  // The utterance under way: { ticket, sent, id }. `sent` once speak went
  // out, `id` once the shell answered it. Null while nothing is read.
  #current = null;
  #ticket = 0;
  // Ends that came before the answer of the speak they belong to.
  #earlyEnds = new Set();
  #voices = null; // { voices } or { missing: reason }, once listed
  #listing = null;
  #problem = '';
  #watchers = new Set();

  /**
   * `call` is callDesktop's kind of call; `settings` gives the current
   * record; `shown` says whether the overlay is shown.
   */
  constructor({ call = callDesktop, settings = currentSettings, shown = isOverlayShown } = {}) {
    this.#call = call;
    this.#settings = settings;
    this.#shown = shown;
  }

  /** Calls `watcher()` whenever the voices, the skipped count or the problem change. */
  watch(watcher) {
    this.#watchers.add(watcher);
  }

  #changed() {
    for (const watcher of this.#watchers) watcher();
  }

  /** The voices as last listed: { voices }, { missing: reason }, or null before any listing. */
  get voices() {
    return this.#voices;
  }

  /** Messages not read since the queue was last emptied by a stop. */
  get skipped() {
    return this.#queue.skipped;
  }

  /** Why the last utterance could not be spoken; '' once one could. */
  get problem() {
    return this.#problem;
  }

  /** Lists the voices anew; this loads the platform's speech. */
  refreshVoices() {
    this.#listing ??= this.#call('list_voices').then((result) => {
      this.#listing = null;
      if (result.unavailable) this.#voices = { missing: NO_SPEECH_IN_THIS_PROGRAM };
      else if (result.error) this.#voices = { missing: result.error.message };
      else {
        const list = Array.isArray(result.value) ? result.value : [];
        this.#voices = { voices: list.filter((voice) => voice !== null && typeof voice?.id === 'string') };
      }
      this.#changed();
      return this.#voices;
    });
    return this.#listing;
  }

  /**
   * Finds out, without loading the platform's speech, whether this program
   * has speech at all: stop_speaking loads nothing, and a program without
   * speech does not know it.
   */
  async checkSupport() {
    if (this.#voices !== null) return;
    const result = await this.#call('stop_speaking');
    if (!result.unavailable || this.#voices !== null) return;
    this.#voices = { missing: NO_SPEECH_IN_THIS_PROGRAM };
    this.#changed();
  }

  /** Reads a message the filter let through, if speech is on and the overlay shown. */
  offer(message) {
    const record = this.#settings();
    if (record.speakMessages !== true || !this.#shown()) return;
    // A platform without speech is asked again only when the user looks.
    if (this.#voices?.missing !== undefined) return;
    const text = speechText(message, record);
    if (text === '') return;
    if (this.#current === null) this.#start(text);
    else if (!this.#queue.push(text, record.speechQueueLimit)) this.#changed();
  }

  /** Speaks `text` with these settings now, in place of whatever was read: the user's own test. */
  preview(text, { voice, rate, volume }) {
    this.stop();
    this.#start(text, { voice, rate, volume });
  }

  /** Silences the current utterance and drops what waits. */
  stop() {
    const hadWaiting = this.#queue.size > 0 || this.#queue.skipped > 0;
    const speaking = this.#current?.sent === true;
    this.#queue.clear();
    this.#current = null;
    this.#ticket += 1;
    if (speaking) this.#call('stop_speaking');
    if (hadWaiting) this.#changed();
  }

  /** The payload of "speech-ended": the next text is read once the current one is over. */
  ended(payload) {
    const id = payload?.id;
    const current = this.#current;
    if (current === null || !current.sent) return;
    if (current.id === null) this.#earlyEnds.add(id);
    else if (current.id === id) this.#next();
  }

  #next() {
    this.#current = null;
    const text = this.#queue.shift();
    if (text !== undefined) this.#start(text);
  }

  async #voiceFor(chosen) {
    if (chosen) return chosen;
    const listed = this.#voices ?? (await this.refreshVoices());
    return listed.voices ? automaticVoice(listed.voices) : null;
  }

  async #start(text, options) {
    const ticket = ++this.#ticket;
    this.#current = { ticket, sent: false, id: null };
    const record = this.#settings();
    const { voice: chosen, rate, volume } = options ?? {
      voice: record.speechVoice,
      rate: record.speechRate,
      volume: record.speechVolume,
    };
    const voice = await this.#voiceFor(chosen);
    if (ticket !== this.#ticket) return; // stopped meanwhile
    if (voice === null) {
      // No speech on this platform: nothing that waits can be read either.
      this.#current = null;
      this.#queue.clear();
      this.#changed();
      return;
    }
    this.#current.sent = true;
    this.#earlyEnds.clear();
    const result = await this.#call('speak', { text, voice, rate: rate ?? 1, volume: volume ?? 1 });
    // Stopped while the shell answered: stop_speaking went after the speak,
    // so the shell silenced it, and its end is stale.
    if (ticket !== this.#ticket) return;
    this.#showProblem(result);
    const id = result.value?.id;
    if (typeof id === 'number') {
      this.#current.id = id;
      if (this.#earlyEnds.has(id)) this.#next();
      this.#earlyEnds.clear();
      return;
    }
    if (result.unavailable) {
      this.#voices = { missing: NO_SPEECH_IN_THIS_PROGRAM };
      this.#current = null;
      this.#queue.clear();
      this.#changed();
      return;
    }
    this.#next();
  }

  #showProblem(result) {
    const problem = result.error ? result.error.message : '';
    if (problem === this.#problem) return;
    this.#problem = problem;
    this.#changed();
  }
}

/** The control page's one player. */
export const speechPlayer = new SpeechPlayer();

/** Hands a message that passed the filter to the player. */
export const readAloud = (message) => speechPlayer.offer(message);

/** Stops reading: the shortcut, a clear, a channel change, the switch turned off. */
export const stopSpeaking = () => speechPlayer.stop();

/** Listens for the shell's ends of utterances, and stops reading whenever the overlay hides. */
export function installSpeechPlayer() {
  listen('speech-ended', (payload) => speechPlayer.ended(payload)).catch((error) => {
    console.error('listening to the ends of speech failed:', error);
  });
  watchOverlay((shown) => {
    if (!shown) speechPlayer.stop();
  });
  // With speech on, the platform's speech and its voices are had at start,
  // not when the first message is due: reading the list can take seconds.
  if (currentSettings().speakMessages === true) speechPlayer.refreshVoices();
}
