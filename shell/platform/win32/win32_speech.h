#pragma once

// Text to speech through SAPI 5 rather than WinRT's SpeechSynthesizer: SAPI
// is plain COM, which mingw-w64 declares, where the synthesizer would need
// WinRT activation and a projection we do not have. Its asynchronous Speak
// with stream numbers and its events posted as a window message fit the
// message loop, and it speaks with the voices Windows' settings install:
// the SAPI voice category, and the OneCore voices of Windows 10 and 11,
// whose category SAPI opens as well, and whose tokens it takes as voices.

#include <windows.h>

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../speech.h"
#include "com.h"
#include "win32_handles.h"

struct ISpVoice;

namespace murra::win32 {

// The installed voices: SAPI's voice category, then the OneCore category,
// each in SAPI's order, every token once. Nothing installed is an empty
// list; fails only when SAPI cannot be loaded. Main thread, COM initialised.
std::expected<std::vector<platform::Voice>, platform::SpeechError> installed_voices();

// The BCP-47 tag of a voice token's Language attribute, hexadecimal LCIDs
// separated by ';' of which the first is the voice's own ("804" is "zh-CN",
// "9" is "en"), or empty when there is no such locale.
std::string language_tag(std::wstring_view lcids);

// SAPI's rate for a speed against the normal one: SAPI's ±10 is about three
// times faster or slower, so rounded 10·log₃(rate), within −10..10.
long sapi_rate(double rate);
// SAPI's volume, 0..100, for a loudness of 0..1.
unsigned short sapi_volume(double volume);

// One SAPI voice object. SAPI gets one utterance at a time and the rest wait
// here, so that each is spoken with its own voice, rate and volume: SAPI
// applies a change of rate or volume to what it is speaking at once. Its
// end events come as a message to a message-only window of the engine's
// own. Main thread only.
class Win32Speech final : public platform::SpeechEngine {
  public:
    // Makes SAPI's voice object: sapi.dll is loaded now and not before.
    static std::expected<std::unique_ptr<Win32Speech>, platform::SpeechError> open(
        platform::SpeechEvents& events);
    // The same around a voice object that was made elsewhere.
    static std::expected<std::unique_ptr<Win32Speech>, platform::SpeechError> open(
        platform::SpeechEvents& events, com_ptr<ISpVoice> voice);
    // Silences the voice; nothing more is reported.
    ~Win32Speech() override;
    Win32Speech(const Win32Speech&) = delete;
    Win32Speech& operator=(const Win32Speech&) = delete;

    std::expected<std::vector<platform::Voice>, platform::SpeechError> voices() override;
    std::expected<platform::UtteranceId, platform::SpeechError> speak(
        const platform::Utterance& utterance) override;
    void stop() override;

  private:
    struct Waiting {
        platform::UtteranceId id;
        platform::Utterance utterance;
    };
    struct Speaking {
        platform::UtteranceId id;
        ULONG stream;
    };
    using Ended = std::vector<std::pair<platform::UtteranceId, bool>>;

    Win32Speech(platform::SpeechEvents& events, com_ptr<ISpVoice> voice);
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM) noexcept;
    // Hands the utterance to SAPI; gives its stream number.
    std::expected<ULONG, platform::SpeechError> start(const platform::Utterance& utterance);
    // Starts the first waiting utterance that SAPI takes; those it refuses
    // go to `ended`.
    void start_next(Ended& ended);
    void read_events();
    void report(Ended ended);
    // Drops what SAPI speaks and has queued, and every event it has for it.
    void purge();

    platform::SpeechEvents& m_events;
    com_ptr<ISpVoice> m_voice;
    unique_window m_window;
    std::optional<Speaking> m_speaking;
    std::deque<Waiting> m_waiting;
    // Ended by stop, told from the loop.
    Ended m_stopped;
    // The Utterance::voice that SAPI speaks with now; empty is the default.
    std::string m_voice_id;
    platform::UtteranceId m_next_id = 1;
    // A purge waits for SAPI; what the window gets meanwhile waits for the loop.
    bool m_purging = false;
    // False once destroyed, for a report the owner ended it from.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace murra::win32
