// Follows the chosen member from voice channel to voice channel: a poll every
// 2.5 s asks where the member is; while they are in a channel, its message
// stream is read and every message the filter accepts goes to the overlay,
// and to the speech player.

import { fetchMemberChannel, openMessageStream } from './api.js';
import { emit } from './bridge.js';
import { EventStreamSplitter, parseEventBlock } from './event_stream.js';
import { setTrackingWantsOverlay } from './overlay_visibility.js';
import { broadcastSettings, shouldShowMessage } from './settings.js';
import { readAloud, stopSpeaking } from './speech_player.js';
import { currentSettings, updateSettings } from './store.js';

export const POLL_INTERVAL_MS = 2500;

/** Where tracking shows what it does: the settings view's status pill and channel field. */
const domView = {
  status(text, tone) {
    const pill = document.getElementById('settings-status');
    if (!pill) return;
    pill.textContent = text;
    pill.dataset.tone = tone;
  },
  channel(text) {
    const field = document.getElementById('current-channel');
    if (field) field.value = text;
  },
};

let view = domView;
let pollTimer = null;
let streamHandle = null;
let streamChannel = ''; // the channel of the last stream asked for
// Each tracking run has its own number; a poll answer of an earlier run (the
// user went back to the list, or chose someone else) is ignored, and so is
// an answer older than one already applied: late answers must not reopen a
// stream or show the overlay for a member the user has left.
let run = 0;
let pollsSent = 0;
let newestApplied = 0;

const report = (what) => (error) => console.error(`${what}:`, error);

/** Replaces where tracking writes its status and channel texts. */
export function setTrackingView(other) {
  view = other ?? domView;
}

/** Stops any tracking, then polls for `memberId` at once and every 2.5 s. */
export function startTracking(memberId) {
  stopTracking();
  if (!memberId) return;
  view.status('识别频道中', 'pending');
  pollChannel(memberId);
  // Not waiting for the previous poll: a slow answer must not delay the next.
  pollTimer = setInterval(() => pollChannel(memberId), POLL_INTERVAL_MS);
}

/** Cancels the polls and ends the stream; the overlay is asked to hide. */
export function stopTracking() {
  run += 1;
  if (pollTimer !== null) {
    clearInterval(pollTimer);
    pollTimer = null;
  }
  setStreamChannel('');
}

/** One channel lookup for `memberId`, and what its answer calls for. */
export async function pollChannel(memberId) {
  const thisRun = run;
  const sequence = ++pollsSent;
  const claim = () => {
    if (thisRun !== run || sequence <= newestApplied) return false;
    newestApplied = sequence;
    return true;
  };

  let answer;
  try {
    answer = await fetchMemberChannel(memberId);
  } catch (error) {
    if (!claim()) return;
    console.error('channel lookup failed:', error);
    view.status('频道识别中断', 'error');
    return;
  }
  if (!claim()) return;
  try {
    applyChannel(answer);
  } catch (error) {
    console.error('channel lookup failed:', error);
    view.status('频道识别中断', 'error');
  }
}

function applyChannel({ status, data }) {
  if (status < 200 || status > 299) {
    view.status(`频道识别失败 ${status}`, 'error');
    return;
  }
  const channelId = data?.channelId ? String(data.channelId) : '';
  if (channelId === '') {
    view.channel('未进入语音频道');
    updateSettings({ channelId: '' });
    setStreamChannel('');
    view.status('等待频道', 'pending');
    return;
  }
  view.channel(data.channelName ? String(data.channelName) : channelId);
  if (channelId !== currentSettings().channelId || streamHandle === null) {
    // Saved before the overlay is asked for: a new overlay page reads the
    // current settings from storage when it starts.
    const settings = updateSettings({ channelId });
    broadcastSettings(settings).catch(report('broadcasting the settings failed'));
    setStreamChannel(channelId);
  }
}

/** Ends the current stream; opens one for `channelId`, or hides the overlay for none. */
export function setStreamChannel(channelId) {
  if (streamHandle !== null) {
    streamHandle.abort();
    streamHandle = null;
  }
  // What was said in one channel is not read out in the next. A stream of
  // the same channel opened again goes on reading.
  if (channelId !== streamChannel) stopSpeaking();
  streamChannel = channelId;
  if (!channelId) {
    setTrackingWantsOverlay(false);
    return;
  }
  const handle = new AbortController();
  streamHandle = handle;
  setTrackingWantsOverlay(true);
  readMessageStream(channelId, handle);
}

// A stream that died by itself gives up its handle, so that the next poll
// finds none and opens the channel's stream again: one attempt per poll.
function giveUp(handle, status) {
  if (streamHandle === handle) streamHandle = null;
  view.status(status, 'error');
}

/** Reads one stream until it ends, fails or `handle` is aborted. */
export async function readMessageStream(channelId, handle) {
  try {
    const response = await openMessageStream(channelId, handle);
    if (handle.signal.aborted) return;
    if (response.status < 200 || response.status > 299 || !response.body) {
      response.body?.cancel().catch(() => {});
      giveUp(handle, `连接失败 ${response.status}`);
      return;
    }
    view.status('接收中', 'online');
    const reader = response.body.getReader();
    // Stream mode completes characters split between chunks; bad bytes give
    // U+FFFD and a byte-order mark at the very start is dropped.
    const decoder = new TextDecoder('utf-8');
    const splitter = new EventStreamSplitter({
      onDiscard: (size) => console.error(`discarded an unfinished stream block of ${size} characters`),
    });
    for (;;) {
      const { done, value } = await reader.read();
      if (handle.signal.aborted) return;
      if (done) break;
      for (const block of splitter.push(decoder.decode(value, { stream: true }))) forwardBlock(block);
    }
    // The body ended by itself; its unfinished block is dropped.
    giveUp(handle, '连接中断');
  } catch (error) {
    if (handle.signal.aborted) return;
    console.error('the message stream failed:', error);
    giveUp(handle, '连接中断');
  }
}

function forwardBlock(block) {
  try {
    const message = parseEventBlock(block);
    if (message !== undefined) forwardMessage(message);
  } catch (error) {
    console.error('dropped a stream block:', error);
  }
}

/** Broadcasts a message the filter accepts under the record current right now, and reads it aloud. */
export function forwardMessage(message) {
  if (shouldShowMessage(message, currentSettings())) {
    emit('danmaku-message', message).catch(report('sending a message to the overlay failed'));
    readAloud(message);
  }
}
