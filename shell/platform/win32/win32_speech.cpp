#include "win32_speech.h"

#include <sapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <utility>

#include "../../log.h"
#include "utf16.h"
#include "win32_error.h"
#include "win32_message_window.h"

namespace murra::win32 {
namespace {

using platform::SpeechError;
using platform::UtteranceId;
using platform::Voice;

constexpr wchar_t k_class[] = L"MurraDanmakuSpeech";
constexpr UINT k_sapi_events = WM_APP + 1;
constexpr UINT k_report_stopped = WM_APP + 2;
// Where Windows 10 and 11 install the voices their speech settings add.
constexpr wchar_t k_onecore_voices[] =
    L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech_OneCore\\Voices";
constexpr ULONG k_events_per_read = 16;

// The system's words for an HRESULT where it has them (in the user's
// language), and the code itself, which is what a report can be searched for.
std::string hresult_text(HRESULT result) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view words(buffer != nullptr ? buffer : L"", length);
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.'))
        words.remove_suffix(1);
    std::string text = words.empty() ? std::string() : utf8_from_utf16(words) + " ";
    if (buffer != nullptr) LocalFree(buffer);
    char code[24];
    std::snprintf(code, sizeof code, "(0x%08lX)", static_cast<unsigned long>(result));
    return text + code;
}

SpeechError unavailable(HRESULT result) {
    const bool missing = result == REGDB_E_CLASSNOTREG || result == CO_E_DLLNOTFOUND ||
                         result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    std::string message = missing
                              ? "这台 Windows 没有语音服务（SAPI 5），请安装 Windows 的语音功能："
                              : "Windows 语音服务不可用：";
    message += hresult_text(result);
    return {missing ? SpeechError::Kind::missing : SpeechError::Kind::failed, std::move(message)};
}

// Frees what an event's lParam holds, as SAPI's own helper does.
void clear_event(SPEVENT& event) {
    switch (event.elParamType) {
        case SPET_LPARAM_IS_TOKEN:
        case SPET_LPARAM_IS_OBJECT:
            if (event.lParam != 0) reinterpret_cast<IUnknown*>(event.lParam)->Release();
            break;
        case SPET_LPARAM_IS_POINTER:
        case SPET_LPARAM_IS_STRING:
            CoTaskMemFree(reinterpret_cast<void*>(event.lParam));
            break;
        default:
            break;
    }
    event.lParam = 0;
}

std::optional<std::wstring> string_value(ISpDataKey* key, const wchar_t* name) {
    LPWSTR value = nullptr;
    if (FAILED(key->GetStringValue(name, &value)) || value == nullptr) return std::nullopt;
    std::wstring text = take_string(value);
    if (text.empty()) return std::nullopt;
    return text;
}

struct VoiceToken {
    std::wstring id;
    com_ptr<ISpObjectToken> token;
};

// Every voice token of both categories, each once; a category that was
// never installed has no key and adds nothing. Fails when SAPI cannot be
// loaded.
std::expected<std::vector<VoiceToken>, HRESULT> voice_tokens() {
    std::vector<VoiceToken> tokens;
    for (const wchar_t* category_id : {SPCAT_VOICES, k_onecore_voices}) {
        com_ptr<ISpObjectTokenCategory> category;
        const HRESULT made =
            CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ISpObjectTokenCategory, reinterpret_cast<void**>(category.put()));
        if (FAILED(made)) return std::unexpected(made);
        com_ptr<IEnumSpObjectTokens> list;
        if (FAILED(category->SetId(category_id, FALSE)) ||
            FAILED(category->EnumTokens(nullptr, nullptr, list.put())) || !list) {
            continue;
        }
        for (;;) {
            com_ptr<ISpObjectToken> token;
            ULONG fetched = 0;
            if (list->Next(1, token.put(), &fetched) != S_OK || fetched != 1 || !token) break;
            LPWSTR raw_id = nullptr;
            if (FAILED(token->GetId(&raw_id))) continue;
            std::wstring id = take_string(raw_id);
            const bool known = std::ranges::any_of(
                tokens, [&id](const VoiceToken& other) { return other.id == id; });
            if (!id.empty() && !known) tokens.push_back({std::move(id), std::move(token)});
        }
    }
    return tokens;
}

std::wstring voice_name(ISpObjectToken* token, ISpDataKey* attributes, std::wstring_view id) {
    // The description in the user's language where the voice has one, then
    // its default one, as SAPI's own description helper looks them up.
    wchar_t language[9];
    std::swprintf(language, std::size(language), L"%x",
                  static_cast<unsigned>(GetUserDefaultUILanguage()));
    if (auto text = string_value(token, language)) return *text;
    if (auto text = string_value(token, nullptr)) return *text;
    // Wine's tokens give none of their values, but their attributes do.
    if (attributes != nullptr) {
        if (auto text = string_value(attributes, L"Name")) return *text;
    }
    const std::size_t slash = id.find_last_of(L'\\');
    return std::wstring(slash == std::wstring_view::npos ? id : id.substr(slash + 1));
}

// An installed voice's token, or null (the default voice) for any other id.
// Only an enumerated token: an id naming some other registry key would have
// SAPI make whatever class that key names.
com_ptr<ISpObjectToken> find_voice(std::string_view id) {
    if (id.empty()) return {};
    auto tokens = voice_tokens();
    if (!tokens) return {};
    const std::wstring wanted = utf16_from_utf8(id);
    for (VoiceToken& voice : *tokens) {
        if (voice.id == wanted) return std::move(voice.token);
    }
    return {};
}

SpeechError cannot_speak(HRESULT result) {
    auto voices = installed_voices();
    if (voices && voices->empty()) {
        return {SpeechError::Kind::failed, "没有安装语音，请在 Windows 设置的“语音”中添加"};
    }
    std::string message = "Windows 语音无法朗读：";
    message += hresult_text(result);
    return {SpeechError::Kind::failed, std::move(message)};
}

}  // namespace

std::expected<std::vector<Voice>, SpeechError> installed_voices() {
    auto tokens = voice_tokens();
    if (!tokens) return std::unexpected(unavailable(tokens.error()));
    std::vector<Voice> voices;
    for (const VoiceToken& voice : *tokens) {
        com_ptr<ISpDataKey> attributes;
        if (FAILED(voice.token->OpenKey(L"Attributes", attributes.put()))) attributes.reset();
        std::optional<std::wstring> lcids;
        if (attributes) lcids = string_value(attributes.get(), L"Language");
        voices.push_back({
            .id = utf8_from_utf16(voice.id),
            .name = utf8_from_utf16(voice_name(voice.token.get(), attributes.get(), voice.id)),
            .language = lcids ? language_tag(*lcids) : std::string(),
        });
    }
    return voices;
}

std::string language_tag(std::wstring_view lcids) {
    const std::wstring first(lcids.substr(0, lcids.find(L';')));
    if (first.empty()) return {};
    wchar_t* end = nullptr;
    const unsigned long lcid = std::wcstoul(first.c_str(), &end, 16);
    if (end != first.c_str() + first.size()) return {};
    // The neutral, invariant and default locales name no language of their
    // own: Windows would answer with the user's.
    const WORD primary = PRIMARYLANGID(LANGIDFROMLCID(lcid));
    if (primary == LANG_NEUTRAL || primary == LANG_INVARIANT) return {};
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (LCIDToLocaleName(lcid, name, LOCALE_NAME_MAX_LENGTH, LOCALE_ALLOW_NEUTRAL_NAMES) == 0)
        return {};
    return utf8_from_utf16(name);
}

long sapi_rate(double rate) {
    if (std::isnan(rate)) return 0;
    if (rate <= 0) return -10;
    return std::lround(std::clamp(10 * std::log(rate) / std::log(3.0), -10.0, 10.0));
}

unsigned short sapi_volume(double volume) {
    if (std::isnan(volume)) return 100;
    return static_cast<unsigned short>(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
}

Win32Speech::Win32Speech(platform::SpeechEvents& events, com_ptr<ISpVoice> voice)
    : m_events(events), m_voice(std::move(voice)) {}

std::expected<std::unique_ptr<Win32Speech>, SpeechError> Win32Speech::open(
    platform::SpeechEvents& events) {
    com_ptr<ISpVoice> voice;
    const HRESULT made = CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_ISpVoice, reinterpret_cast<void**>(voice.put()));
    if (FAILED(made)) return std::unexpected(unavailable(made));
    return open(events, std::move(voice));
}

std::expected<std::unique_ptr<Win32Speech>, SpeechError> Win32Speech::open(
    platform::SpeechEvents& events, com_ptr<ISpVoice> voice) {
    std::unique_ptr<Win32Speech> engine(new Win32Speech(events, std::move(voice)));
    HWND window = create_message_window(k_class, &procedure);
    if (window == nullptr) {
        std::string message = "无法为朗读建立消息窗口：";
        message += system_error_text(GetLastError());
        return std::unexpected(SpeechError{SpeechError::Kind::failed, std::move(message)});
    }
    engine->m_window = unique_window(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine.get()));
    // The ends of streams and nothing else, posted to the window: every
    // report then comes from the message loop.
    HRESULT result = engine->m_voice->SetNotifyWindowMessage(window, k_sapi_events, 0, 0);
    if (SUCCEEDED(result)) {
        result = engine->m_voice->SetInterest(SPFEI(SPEI_END_INPUT_STREAM),
                                              SPFEI(SPEI_END_INPUT_STREAM));
    }
    if (FAILED(result)) return std::unexpected(unavailable(result));
    return engine;
}

Win32Speech::~Win32Speech() {
    *m_alive = false;
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
    if (m_speaking) purge();
}

std::expected<std::vector<Voice>, SpeechError> Win32Speech::voices() {
    return installed_voices();
}

std::expected<UtteranceId, SpeechError> Win32Speech::speak(const platform::Utterance& utterance) {
    if (m_speaking) {
        m_waiting.push_back({m_next_id, utterance});
        return m_next_id++;
    }
    auto stream = start(utterance);
    if (!stream) return std::unexpected(stream.error());
    m_speaking = Speaking{m_next_id, *stream};
    return m_next_id++;
}

void Win32Speech::stop() {
    if (!m_speaking && m_waiting.empty()) return;
    if (m_speaking) m_stopped.emplace_back(std::exchange(m_speaking, std::nullopt)->id, false);
    for (const Waiting& waiting : m_waiting)
        m_stopped.emplace_back(waiting.id, false);
    m_waiting.clear();
    purge();
    PostMessageW(m_window.get(), k_report_stopped, 0, 0);
}

std::expected<ULONG, SpeechError> Win32Speech::start(const platform::Utterance& utterance) {
    HRESULT result = S_OK;
    if (utterance.voice != m_voice_id) {
        const com_ptr<ISpObjectToken> token = find_voice(utterance.voice);
        if (FAILED(result = m_voice->SetVoice(token.get()))) {
            return std::unexpected(cannot_speak(result));
        }
        m_voice_id = utterance.voice;
    }
    if (FAILED(result = m_voice->SetRate(sapi_rate(utterance.rate))) ||
        FAILED(result = m_voice->SetVolume(sapi_volume(utterance.volume)))) {
        return std::unexpected(cannot_speak(result));
    }
    const std::wstring text = utf16_from_utf8(utterance.text);
    ULONG stream = 0;
    // Never read as SAPI's markup: a chat message could otherwise change the
    // voice, its speed or volume, or silence it.
    result = m_voice->Speak(text.c_str(), SPF_ASYNC | SPF_IS_NOT_XML, &stream);
    if (FAILED(result)) return std::unexpected(cannot_speak(result));
    return stream;
}

void Win32Speech::start_next(Ended& ended) {
    while (!m_speaking && !m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        if (auto stream = start(next.utterance)) {
            m_speaking = Speaking{next.id, *stream};
        } else {
            log_printf("murra: speech: %s", stream.error().message.c_str());
            ended.emplace_back(next.id, false);
        }
    }
}

void Win32Speech::read_events() {
    Ended ended;
    SPEVENT events[k_events_per_read];
    ULONG fetched = 0;
    while (SUCCEEDED(m_voice->GetEvents(k_events_per_read, events, &fetched)) && fetched > 0) {
        for (ULONG i = 0; i < fetched; ++i) {
            if (events[i].eEventId == SPEI_END_INPUT_STREAM && m_speaking &&
                events[i].ulStreamNum == m_speaking->stream) {
                ended.emplace_back(std::exchange(m_speaking, std::nullopt)->id, true);
            }
            clear_event(events[i]);
        }
    }
    start_next(ended);
    report(std::move(ended));
}

void Win32Speech::report(Ended ended) {
    const std::shared_ptr<bool> alive = m_alive;
    for (const auto& [id, completed] : ended) {
        m_events.on_utterance_ended(id, completed);
        // The owner may have let the engine go from inside the report.
        if (!*alive) return;
    }
}

void Win32Speech::purge() {
    m_purging = true;
    // Synchronous, so it returns once the voice is silent and the end of
    // what it spoke is among the events. They are dropped here: SAPI numbers
    // streams from 1 again once it is idle, and a late end would pass for
    // the end of the next utterance.
    m_voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
    SPEVENT events[k_events_per_read];
    ULONG fetched = 0;
    while (SUCCEEDED(m_voice->GetEvents(k_events_per_read, events, &fetched)) && fetched > 0) {
        for (ULONG i = 0; i < fetched; ++i)
            clear_event(events[i]);
    }
    m_purging = false;
}

LRESULT CALLBACK Win32Speech::procedure(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Win32Speech*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr || (message != k_sapi_events && message != k_report_stopped))
        return DefWindowProcW(window, message, wparam, lparam);
    // Should SAPI pump this thread's messages while a purge waits, what comes
    // then waits for the loop: never a report from inside the owner's stop.
    if (self->m_purging) {
        PostMessageW(window, message, wparam, lparam);
        return 0;
    }
    try {
        if (message == k_sapi_events) {
            self->read_events();
        } else {
            self->report(std::exchange(self->m_stopped, {}));
        }
    } catch (const std::exception& error) {
        log_printf("murra: speech: %s", error.what());
    }
    return 0;
}

}  // namespace murra::win32
