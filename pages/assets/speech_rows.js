// The group "朗读" of "更多设置": the switch, the voice, its speed and
// loudness, what of a message is read, and the bounds of what is read. A
// change is saved at once and holds from the next utterance on. Where the
// platform has no speech, the group is disabled and says why.

import { clampField } from './form.js';
import { installChoice, saved, setNote, showChoice } from './settings_rows.js';
import { SPEECH_RANGES, automaticVoice, clampSpeechNumber } from './speech.js';
import { speechPlayer, stopSpeaking } from './speech_player.js';
import { currentSettings } from './store.js';

const element = (id) => document.getElementById(id);

export const SPEECH_SAMPLE = '这是一条弹幕朗读示例';
const SWITCH_HINT = '弹幕层显示时，朗读通过过滤的弹幕';
const VOICES_LATER = '开启朗读或点开声音列表时列出已安装的声音';
const TEMPLATE_NOTES = { '{sender}说：{content}': '例：小明说：晚上好', '{content}': '例：晚上好' };
const CONTROLS = [
  'speak-messages', 'speech-voice', 'preview-speech', 'speech-rate', 'speech-volume', 'speech-template',
  'speech-max-length', 'speech-queue-limit',
];
// The whole numbers typed into a field, with the record's field they go to.
const WHOLE_FIELDS = { 'speech-max-length': 'speechMaxLength', 'speech-queue-limit': 'speechQueueLimit' };

const voiceLabel = (voice) => {
  const name = voice.name || voice.id;
  return voice.language ? `${name} (${voice.language})` : name;
};
const rateText = (rate) => `${rate.toFixed(1)}×`;
const volumeText = (percent) => `${percent}%`;

function renderVoices() {
  const select = element('speech-voice');
  const chosen = currentSettings().speechVoice;
  const listed = speechPlayer.voices?.voices;
  const options = [new Option('自动（中文）', ''), ...(listed ?? []).map((voice) => new Option(voiceLabel(voice), voice.id))];
  // A voice that has gone stays chosen: it is read with again once installed.
  if (chosen && !listed?.some((voice) => voice.id === chosen)) {
    options.push(new Option(listed ? `${chosen}（未安装，使用默认声音）` : chosen, chosen));
  }
  select.replaceChildren(...options);
  select.value = chosen;

  if (speechPlayer.problem) setNote('speech-voice-note', `朗读失败：${speechPlayer.problem}`, 'error');
  else if (speechPlayer.voices === null) setNote('speech-voice-note', VOICES_LATER);
  else if (chosen === '' && listed) {
    const automatic = listed.find((voice) => voice.id === automaticVoice(listed));
    setNote('speech-voice-note', automatic ? `自动选用 ${voiceLabel(automatic)}` : '没有安装中文语音，使用系统默认声音');
  } else setNote('speech-voice-note', '');
}

function render() {
  const missing = speechPlayer.voices?.missing;
  for (const id of CONTROLS) element(id).disabled = missing !== undefined;
  element('speak-messages').checked = currentSettings().speakMessages === true;
  // Like a desktop that cannot hide from captures: its reason, not a failure.
  setNote('speak-messages-note', missing ?? SWITCH_HINT);
  renderVoices();
  element('speech-skipped').textContent = `已跳过 ${speechPlayer.skipped} 条`;
}

/** Fills the group from the record. */
export function fillSpeechRows() {
  const record = currentSettings();
  element('speech-rate').value = String(record.speechRate);
  element('speech-rate-value').textContent = rateText(record.speechRate);
  const percent = Math.round(record.speechVolume * 100);
  element('speech-volume').value = String(percent);
  element('speech-volume-value').textContent = volumeText(percent);
  showChoice('speech-template', record.speechTemplate, TEMPLATE_NOTES);
  for (const [id, field] of Object.entries(WHOLE_FIELDS)) element(id).value = String(record[field]);
  render();
}

/** Lists the voices (this loads the platform's speech) and shows them, or why there are none. */
async function listVoices() {
  await speechPlayer.refreshVoices();
  render();
}

/**
 * What "更多设置" shows on opening. The voices are listed only while reading
 * aloud is on, or once they were: listing loads the platform's speech, which
 * a user who never turns it on should not wait for (it can take seconds).
 */
export async function refreshSpeechRows() {
  if (currentSettings().speakMessages === true || speechPlayer.voices !== null) {
    await listVoices();
    return;
  }
  render();
  await speechPlayer.checkSupport();
}

const formRate = () => clampSpeechNumber('speechRate', Number(element('speech-rate').value)) ?? 1;
const formVolume = () => clampSpeechNumber('speechVolume', Number(element('speech-volume').value) / 100) ?? 1;

function changeSwitch() {
  const record = saved({ speakMessages: element('speak-messages').checked });
  if (!record.speakMessages) stopSpeaking();
  else if (speechPlayer.voices === null) listVoices();
  render();
}

function installWholeField(id, field) {
  const input = element(id);
  const { low, high } = SPEECH_RANGES[field];
  input.addEventListener('change', () => {
    const record = saved({ [field]: clampField(input.value, low, high, currentSettings()[field]) });
    input.value = String(record[field]);
  });
}

// The user's own test: it speaks with the form as it stands, switch on or off.
function preview() {
  speechPlayer.preview(SPEECH_SAMPLE, { voice: element('speech-voice').value, rate: formRate(), volume: formVolume() });
}

/** Wires the group; the voices are asked for as refreshSpeechRows says. */
export function installSpeechRows() {
  element('speak-messages').addEventListener('change', changeSwitch);
  // The user looks for a voice: the list is had now, switch on or off.
  element('speech-voice').addEventListener('focus', () => {
    if (speechPlayer.voices === null) listVoices();
  });
  element('speech-voice').addEventListener('change', () => {
    saved({ speechVoice: element('speech-voice').value });
    renderVoices();
  });
  // A slider shows its value as it moves and is saved where it is let go.
  element('speech-rate').addEventListener('input', () => {
    element('speech-rate-value').textContent = rateText(formRate());
  });
  element('speech-rate').addEventListener('change', () => saved({ speechRate: formRate() }));
  element('speech-volume').addEventListener('input', () => {
    element('speech-volume-value').textContent = volumeText(Math.round(formVolume() * 100));
  });
  element('speech-volume').addEventListener('change', () => saved({ speechVolume: formVolume() }));
  installChoice('speech-template', 'speechTemplate', TEMPLATE_NOTES);
  for (const [id, field] of Object.entries(WHOLE_FIELDS)) installWholeField(id, field);
  element('preview-speech').addEventListener('click', preview);
  speechPlayer.watch(render);
}
