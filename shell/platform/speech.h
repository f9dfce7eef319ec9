#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace murra::platform {

// One voice the platform's speech can speak with.
struct Voice {
    // What Utterance::voice names it by; stable while the voice is installed.
    std::string id;
    // What the user reads (UTF-8).
    std::string name;
    // The voice's language as the platform gives it ("zh", "cmn", "zh-CN",
    // "en-US"), or empty when it gives none.
    std::string language;
};

// One text to speak.
struct Utterance {
    // Plain text, never markup: the engine must not read tags or commands in
    // it. Non-empty, without control characters.
    std::string text;
    // A Voice::id, or empty for the platform's default voice.
    std::string voice;
    // 0.5 to 2: the speed against the voice's normal one.
    double rate = 1.0;
    // 0 to 1: the loudness against the voice's full one.
    double volume = 1.0;
};

using UtteranceId = std::uint64_t;

// Why speech cannot be had.
struct SpeechError {
    enum class Kind {
        missing,  // the platform's speech is not installed; the message says what to install
        failed,   // anything else; the message says what
    };
    Kind kind;
    // One line for the settings view, in Chinese.
    std::string message;
};

// What a speech engine reports to its owner. Every call comes on the main
// thread from the event loop, never from inside a call the owner made.
class SpeechEvents {
  public:
    virtual ~SpeechEvents() = default;
    // The utterance is over: spoken to its end (`completed`), or cut short by
    // stop or a failure. Exactly once for every id speak gave.
    virtual void on_utterance_ended(UtteranceId id, bool completed) = 0;
};

// The platform's text to speech, loaded when it is opened and not before.
// Utterances are spoken one after another in the order given.
class SpeechEngine {
  public:
    virtual ~SpeechEngine() = default;
    // The installed voices, in the platform's order.
    virtual std::expected<std::vector<Voice>, SpeechError> voices() = 0;
    // Starts or queues the utterance without waiting for it to be heard. A
    // voice id the platform does not know speaks with the default voice.
    virtual std::expected<UtteranceId, SpeechError> speak(const Utterance& utterance) = 0;
    // Silences the current utterance and drops the queued ones; each ends
    // not completed.
    virtual void stop() = 0;
};

}  // namespace murra::platform
