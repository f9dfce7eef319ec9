#include "speech.h"

#include <algorithm>

#include "utf8.h"

namespace murra {
namespace {

using platform::Answer;

constexpr double k_lowest_rate = 0.5;
constexpr double k_highest_rate = 2.0;

std::unexpected<std::string> bad_argument(std::string_view what) {
    std::string text("speak: ");
    text.append(what);
    return std::unexpected(std::move(text));
}

// A number member of the page's arguments kept within [low, high], its
// default when missing; nothing for anything that is not a number.
std::optional<double> number_between(const nlohmann::json& args, const char* name, double fallback,
                                     double low, double high) {
    const auto found = args.find(name);
    if (found == args.end() || found->is_null()) return fallback;
    if (!found->is_number()) return std::nullopt;
    const double value = found->get<double>();
    if (value != value) return std::nullopt;  // NaN
    return std::clamp(value, low, high);
}

bool is_control(std::string_view character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return first < 0x20 || first == 0x7F;
    // U+0080..U+009F, the C1 controls.
    return character.size() == 2 && first == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(' ') == std::string_view::npos;
}

}  // namespace

std::string speakable_text(std::string_view text, std::size_t max_bytes) {
    std::string out;
    out.reserve(std::min(text.size(), max_bytes));
    while (!text.empty()) {
        const Utf8Sequence sequence = next_utf8_sequence(text);
        std::string_view character = text.substr(0, sequence.length);
        if (!sequence.valid) {
            character = k_replacement_character;
        } else if (is_control(character)) {
            character = " ";
        }
        if (out.size() + character.size() > max_bytes) break;
        out.append(character);
        text.remove_prefix(sequence.length);
    }
    return out;
}

std::optional<Answer> Speech::dispatch(platform::App& app, std::string_view name,
                                       const nlohmann::json& args) {
    if (name == "list_voices") {
        auto opened = engine(app);
        if (!opened) return std::unexpected(opened.error());
        auto voices = (*opened)->voices();
        if (!voices) return std::unexpected(voices.error().message);
        nlohmann::json list = nlohmann::json::array();
        for (const platform::Voice& voice : *voices) {
            list.push_back({{"id", voice.id}, {"name", voice.name}, {"language", voice.language}});
        }
        return list;
    }
    if (name == "speak") return speak(app, args);
    if (name == "stop_speaking") {
        // Nothing was said if nothing was loaded, and nothing is loaded for it.
        if (m_engine) m_engine->stop();
        return nullptr;
    }
    return std::nullopt;
}

Answer Speech::speak(platform::App& app, const nlohmann::json& args) {
    if (!args.is_object()) return bad_argument("arguments must be {text, voice, rate, volume}");
    const auto text = args.find("text");
    if (text == args.end() || !text->is_string()) return bad_argument("text must be a text");
    platform::Utterance utterance;
    utterance.text = speakable_text(text->get_ref<const std::string&>(), k_max_text_bytes);
    if (is_blank(utterance.text)) return bad_argument("text must not be empty");
    if (const auto voice = args.find("voice"); voice != args.end() && !voice->is_null()) {
        if (!voice->is_string()) return bad_argument("voice must be a voice's id or empty");
        utterance.voice = voice->get<std::string>();
    }
    const auto rate = number_between(args, "rate", 1.0, k_lowest_rate, k_highest_rate);
    if (!rate) return bad_argument("rate must be a number");
    const auto volume = number_between(args, "volume", 1.0, 0.0, 1.0);
    if (!volume) return bad_argument("volume must be a number");
    utterance.rate = *rate;
    utterance.volume = *volume;

    auto opened = engine(app);
    if (!opened) return std::unexpected(opened.error());
    auto id = (*opened)->speak(utterance);
    if (!id) return std::unexpected(id.error().message);
    return nlohmann::json{{"id", *id}};
}

std::expected<platform::SpeechEngine*, std::string> Speech::engine(platform::App& app) {
    // A failure is not kept: the user may install what was missing and try again.
    if (!m_engine) {
        auto opened = app.open_speech(*this);
        if (!opened) return std::unexpected(opened.error().message);
        m_engine = std::move(*opened);
        m_app = &app;
    }
    return m_engine.get();
}

void Speech::on_utterance_ended(platform::UtteranceId id, bool completed) {
    if (m_on_ended && m_app != nullptr) m_on_ended(*m_app, id, completed);
}

}  // namespace murra
