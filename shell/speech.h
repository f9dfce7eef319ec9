#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/app.h"
#include "platform/shell.h"

namespace murra {

// Reading the chat aloud: the native commands over the platform's speech.
// The page keeps the queue and sends one utterance at a time; this side
// checks what it is given, loads the engine on the first call that needs it
// (never before, so nothing is loaded while the page leaves speech off) and
// tells the page when each utterance is over. Main thread only.
class Speech final : public platform::SpeechEvents {
  public:
    // Told of every utterance that ended: its id, and whether it was heard
    // to its end.
    using EndedHandler =
        std::function<void(platform::App& app, platform::UtteranceId id, bool completed)>;

    // The longest text one utterance takes, in bytes of UTF-8; the page cuts
    // messages far shorter, so this only bounds what a faulty page can ask.
    static constexpr std::size_t k_max_text_bytes = 4096;

    explicit Speech(EndedHandler on_ended) : m_on_ended(std::move(on_ended)) {}

    // Runs the native command `name` that drives speech, with the page's
    // arguments:
    //   list_voices -> [{id, name, language}]
    //   speak {text, voice, rate, volume} -> {id}
    //   stop_speaking -> null
    // A command that needs speech the platform cannot give fails with the
    // platform's one line in Chinese. Gives nothing when `name` is none of them.
    std::optional<platform::Answer> dispatch(platform::App& app, std::string_view name,
                                             const nlohmann::json& args);

    // Whether the platform's speech has been loaded in this run.
    bool loaded() const { return m_engine != nullptr; }

    void on_utterance_ended(platform::UtteranceId id, bool completed) override;

  private:
    std::expected<platform::SpeechEngine*, std::string> engine(platform::App& app);
    platform::Answer speak(platform::App& app, const nlohmann::json& args);

    EndedHandler m_on_ended;
    // The app that opened the engine, which outlives it.
    platform::App* m_app = nullptr;
    std::unique_ptr<platform::SpeechEngine> m_engine;
};

// What an utterance may read of `text`: control characters become spaces,
// invalid UTF-8 becomes U+FFFD, and at most `max_bytes` are kept, never
// splitting a character. Engines read their own markup or commands in some
// control characters; a chat message must never reach them as such.
std::string speakable_text(std::string_view text, std::size_t max_bytes);

}  // namespace murra
