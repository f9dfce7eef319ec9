#include "gtk_speech.h"

#include <dlfcn.h>
#include <glib.h>
#include <speech-dispatcher/libspeechd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murra::gtk {
namespace {

using platform::SpeechError;

constexpr const char* k_library = "libspeechd.so.2";
// Where Debian's package puts the service that the library starts on demand.
constexpr const char* k_service = "/usr/bin/speech-dispatcher";
constexpr const char* k_install_hint =
    "未找到语音服务：请安装 speech-dispatcher 与 speech-dispatcher-espeak-ng";

// Two texts as one, built without a temporary on the right: GCC 12's
// optimiser warns of an overlap in `"literal" + std::string(...)` that
// cannot happen, and the release build treats warnings as errors.
std::string joined(std::string_view first, std::string_view second) {
    std::string text(first);
    text.append(second);
    return text;
}

// The slice of the client library the engine calls, looked up by name so
// that nothing links against it.
struct Library {
    decltype(&spd_open2) open2;
    decltype(&spd_close) close;
    decltype(&spd_say) say;
    decltype(&spd_cancel) cancel;
    decltype(&spd_set_data_mode) set_data_mode;
    decltype(&spd_set_notification_on) set_notification_on;
    decltype(&spd_set_synthesis_voice) set_synthesis_voice;
    decltype(&spd_set_voice_type) set_voice_type;
    decltype(&spd_set_voice_rate) set_voice_rate;
    decltype(&spd_set_volume) set_volume;
    decltype(&spd_list_synthesis_voices) list_synthesis_voices;
    decltype(&free_spd_voices) free_voices;
};

template <typename Function>
bool find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

// Loaded once and kept for the process: the library's listener threads must
// never outlive its code.
std::expected<const Library*, SpeechError> load_library() {
    static Library library;
    static bool loaded = false;
    if (loaded) return &library;
    void* handle = dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return std::unexpected(SpeechError{SpeechError::Kind::missing, k_install_hint});
    const bool complete =
        find(handle, "spd_open2", library.open2) && find(handle, "spd_close", library.close) &&
        find(handle, "spd_say", library.say) && find(handle, "spd_cancel", library.cancel) &&
        find(handle, "spd_set_data_mode", library.set_data_mode) &&
        find(handle, "spd_set_notification_on", library.set_notification_on) &&
        find(handle, "spd_set_synthesis_voice", library.set_synthesis_voice) &&
        find(handle, "spd_set_voice_type", library.set_voice_type) &&
        find(handle, "spd_set_voice_rate", library.set_voice_rate) &&
        find(handle, "spd_set_volume", library.set_volume) &&
        find(handle, "spd_list_synthesis_voices", library.list_synthesis_voices) &&
        find(handle, "free_spd_voices", library.free_voices);
    if (!complete) {
        dlclose(handle);
        return std::unexpected(SpeechError{SpeechError::Kind::failed,
                                           joined("语音服务的客户端库版本不符：", k_library)});
    }
    loaded = true;
    return &library;
}

}  // namespace

class GtkSpeech final : public platform::SpeechEngine {
  public:
    GtkSpeech(const Library& library, platform::SpeechEvents& events)
        : m_library(library), m_events(events) {}
    ~GtkSpeech() override;

    Result<> connect();
    std::expected<std::vector<platform::Voice>, SpeechError> voices() override;
    std::expected<platform::UtteranceId, SpeechError> speak(
        const platform::Utterance& utterance) override;
    void stop() override;

  private:
    struct Notice {
        std::size_t message;
        bool completed;
    };
    static void on_notice(std::size_t message, std::size_t, SPDNotificationType type);
    static gboolean deliver(gpointer notice);
    void disconnect();
    // A new connection in place of one that failed or never was.
    std::expected<void, SpeechError> reconnect();
    void ended(std::size_t message, bool completed);
    std::expected<int, SpeechError> say(const platform::Utterance& utterance);
    void end_later(platform::UtteranceId id);

    const Library& m_library;
    platform::SpeechEvents& m_events;
    SPDConnection* m_connection = nullptr;
    // The service's message number of each utterance not over yet.
    std::map<std::size_t, platform::UtteranceId> m_pending;
    platform::UtteranceId m_next_id = 1;
    // The service reads out every voice of every module, espeak-ng's hundred
    // variants of each language too, which takes its client library seconds
    // to take in: the list is read once a run.
    std::optional<std::vector<platform::Voice>> m_voices;
    // Ends told after the call that caused them returned.
    std::vector<platform::UtteranceId> m_cut_short;
    guint m_cut_short_source = 0;

    // The one engine the library's notices are for; set and read on the main
    // thread only.
    static GtkSpeech* s_current;
};

GtkSpeech* GtkSpeech::s_current = nullptr;

GtkSpeech::~GtkSpeech() {
    if (s_current == this) s_current = nullptr;
    if (m_cut_short_source != 0) g_source_remove(m_cut_short_source);
    disconnect();
}

Result<> GtkSpeech::connect() {
    char* error = nullptr;
    // Threaded: the library reads the service's notices on its own thread,
    // and the main loop never waits on the socket.
    m_connection = m_library.open2("murra-danmaku", "chat", nullptr, SPD_MODE_THREADED, nullptr,
                                   /*autospawn=*/1, &error);
    if (m_connection == nullptr) {
        std::string reason = error != nullptr ? error : "unknown error";
        std::free(error);
        return std::unexpected(Error{std::move(reason)});
    }
    std::free(error);
    m_connection->callback_end = on_notice;
    m_connection->callback_cancel = on_notice;
    m_library.set_notification_on(m_connection, SPD_END);
    m_library.set_notification_on(m_connection, SPD_CANCEL);
    // Plain text: a chat line that looks like SSML is read as written.
    m_library.set_data_mode(m_connection, SPD_DATA_TEXT);
    s_current = this;
    return {};
}

void GtkSpeech::disconnect() {
    if (m_connection == nullptr) return;
    m_library.cancel(m_connection);
    // Joins the library's thread, so no notice of this connection comes later.
    m_library.close(m_connection);
    m_connection = nullptr;
}

void GtkSpeech::on_notice(std::size_t message, std::size_t, SPDNotificationType type) {
    // The library's thread: nothing of the engine is touched here.
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new Notice{message, type == SPD_EVENT_END}, nullptr);
}

gboolean GtkSpeech::deliver(gpointer data) {
    std::unique_ptr<Notice> notice(static_cast<Notice*>(data));
    if (s_current != nullptr) s_current->ended(notice->message, notice->completed);
    return G_SOURCE_REMOVE;
}

void GtkSpeech::ended(std::size_t message, bool completed) {
    auto found = m_pending.find(message);
    // A message stop already ended, or one of an earlier connection.
    if (found == m_pending.end()) return;
    const platform::UtteranceId id = found->second;
    m_pending.erase(found);
    m_events.on_utterance_ended(id, completed);
}

std::expected<std::vector<platform::Voice>, SpeechError> GtkSpeech::voices() {
    if (m_voices) return *m_voices;
    if (m_connection == nullptr) {
        if (auto again = reconnect(); !again) return std::unexpected(again.error());
    }
    SPDVoice** listed = m_library.list_synthesis_voices(m_connection);
    if (listed == nullptr) {
        return std::unexpected(SpeechError{SpeechError::Kind::failed, "语音服务没有列出语音"});
    }
    std::vector<platform::Voice> voices;
    for (SPDVoice** voice = listed; *voice != nullptr; ++voice) {
        const SPDVoice& each = **voice;
        if (each.name == nullptr) continue;
        // espeak-ng gives every language once more with each of its hundred
        // variants (voice timbres); the list keeps the languages' own voices.
        const std::string_view variant = each.variant != nullptr ? each.variant : "";
        if (!variant.empty() && variant != "none") continue;
        voices.push_back({each.name, each.name, each.language != nullptr ? each.language : ""});
    }
    m_library.free_voices(listed);
    m_voices = voices;
    return voices;
}

std::expected<int, SpeechError> GtkSpeech::say(const platform::Utterance& utterance) {
    if (m_connection == nullptr) {
        return std::unexpected(SpeechError{SpeechError::Kind::failed, "语音服务没有连接"});
    }
    // Settings are the connection's, so each utterance sets its own.
    if (utterance.voice.empty()) {
        // Choosing a voice type drops a named voice: back to the language's default.
        m_library.set_voice_type(m_connection, SPD_MALE1);
    } else {
        m_library.set_synthesis_voice(m_connection, utterance.voice.c_str());
    }
    m_library.set_voice_rate(m_connection, dispatcher_rate(utterance.rate));
    m_library.set_volume(m_connection, dispatcher_volume(utterance.volume));
    // MESSAGE: queued behind what is being said, and never dropped for
    // another client's text.
    const int message = m_library.say(m_connection, SPD_MESSAGE, utterance.text.c_str());
    if (message < 0) return std::unexpected(SpeechError{SpeechError::Kind::failed, "语音服务没有回应"});
    return message;
}

std::expected<platform::UtteranceId, SpeechError> GtkSpeech::speak(
    const platform::Utterance& utterance) {
    auto message = say(utterance);
    if (!message) {
        // The service may have gone (ended, restarted): one new connection,
        // one more try.
        if (auto again = reconnect(); !again) return std::unexpected(again.error());
        message = say(utterance);
        if (!message) return std::unexpected(message.error());
    }
    const platform::UtteranceId id = m_next_id++;
    m_pending[static_cast<std::size_t>(*message)] = id;
    return id;
}

std::expected<void, SpeechError> GtkSpeech::reconnect() {
    // What the old connection still had pending ends now.
    for (const auto& [message, id] : m_pending) end_later(id);
    m_pending.clear();
    disconnect();
    if (auto connected = connect(); !connected) {
        return std::unexpected(SpeechError{SpeechError::Kind::failed,
                                           joined("语音服务连接中断：", connected.error().message)});
    }
    return {};
}

void GtkSpeech::stop() {
    if (m_connection != nullptr) m_library.cancel(m_connection);
    // The service's own cancel notices are not waited for: it sends none for
    // a message it had not begun on every version.
    for (const auto& [message, id] : m_pending) end_later(id);
    m_pending.clear();
}

void GtkSpeech::end_later(platform::UtteranceId id) {
    m_cut_short.push_back(id);
    if (m_cut_short_source != 0) return;
    m_cut_short_source = g_idle_add(
        [](gpointer self) -> gboolean {
            auto* speech = static_cast<GtkSpeech*>(self);
            speech->m_cut_short_source = 0;
            for (platform::UtteranceId id : std::exchange(speech->m_cut_short, {})) {
                speech->m_events.on_utterance_ended(id, false);
            }
            return G_SOURCE_REMOVE;
        },
        this);
}

int dispatcher_rate(double rate) {
    const double clamped = std::clamp(rate, 0.5, 2.0);
    return static_cast<int>(std::lround(100.0 * std::log2(clamped)));
}

int dispatcher_volume(double volume) {
    const double clamped = std::clamp(volume, 0.0, 1.0);
    return static_cast<int>(std::lround(200.0 * clamped - 100.0));
}

std::expected<std::unique_ptr<platform::SpeechEngine>, SpeechError> open_gtk_speech(
    platform::SpeechEvents& events) {
    auto library = load_library();
    if (!library) return std::unexpected(library.error());
    auto engine = std::make_unique<GtkSpeech>(**library, events);
    if (auto connected = engine->connect(); !connected) {
        // Without the service the library can only say that it failed to start it.
        if (access(k_service, X_OK) != 0) {
            return std::unexpected(SpeechError{SpeechError::Kind::missing, k_install_hint});
        }
        return std::unexpected(SpeechError{SpeechError::Kind::failed,
                                           joined("无法连接语音服务 speech-dispatcher：",
                                                  connected.error().message)});
    }
    return engine;
}

}  // namespace murra::gtk
