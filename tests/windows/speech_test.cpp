// Text to speech on SAPI 5. Wine 8's SAPI makes the voice object and lists
// the voice tokens, but the voice itself is stubs (Speak, the notification
// window, the event interest and queue, the rate, the volume and SetVoice
// answer E_NOTIMPL). So the engine's own work, one utterance at a time with
// its voice, rate and volume, its ends through the message loop, stop and
// destruction, is shown against FakeSapiVoice; opening and the voice list
// against Wine's own SAPI.

#include <gtest/gtest.h>

#include <windows.h>

#include <sapi.h>
#include <sperror.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop.h"
#include "fake_voice/fake_sapi_voice.h"
#include "fake_voice/voice_tokens.h"
#include "utf16.h"
#include "win32_speech.h"

namespace murra {
namespace {

using platform::SpeechError;
using platform::Utterance;
using platform::UtteranceId;
using platform::Voice;
using test::FakeSapiVoice;
using win32::com_ptr;
using win32::Win32Speech;
using Ended = std::vector<std::pair<UtteranceId, bool>>;

using test::k_onecore_voices;
using test::k_voices;
using test::RegisteredVoice;
using test::WithoutVoices;

class Recorder final : public platform::SpeechEvents {
  public:
    void on_utterance_ended(UtteranceId id, bool completed) override {
        ended.emplace_back(id, completed);
        if (when_ended) when_ended(id);
    }

    Ended ended;
    // What the owner does from inside the report, after it was recorded.
    std::function<void(UtteranceId)> when_ended;
};

// Dispatches every message posted to this thread before the call, and so
// everything a report could come from.
void settle() {
    constexpr UINT k_settled = WM_APP + 0x3A5;
    if (!PostThreadMessageW(GetCurrentThreadId(), k_settled, 0, 0)) return test::pump_pending();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == k_settled) return;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

Utterance say(std::string text, double rate = 1, double volume = 1, std::string voice = {}) {
    return {.text = std::move(text), .voice = std::move(voice), .rate = rate, .volume = volume};
}

class ComApartment {
  public:
    ComApartment() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    HRESULT m_result;
};

// The voice listed for a token key: Windows names it by the key's whole
// path, Wine 8 by the key's own name.
std::vector<Voice>::const_iterator voice_of(const std::vector<Voice>& voices,
                                            const std::string& key) {
    std::string below = "\\";
    below += key;
    return std::ranges::find_if(
        voices, [&](const Voice& voice) { return voice.id == key || voice.id.ends_with(below); });
}

class SpeechWithFakeVoice : public testing::Test {
  protected:
    void SetUp() override { open_engine(); }

    // A new engine on a new fake voice.
    void open_engine() {
        m_fake = com_ptr<FakeSapiVoice>::adopt(new FakeSapiVoice);
        auto engine = Win32Speech::open(m_recorder, com_ptr<ISpVoice>::ref(m_fake.get()));
        ASSERT_TRUE(engine) << engine.error().message;
        m_engine = std::move(*engine);
    }

    UtteranceId speak(const Utterance& utterance) {
        auto id = m_engine->speak(utterance);
        EXPECT_TRUE(id) << id.error().message;
        return id.value_or(0);
    }
    // The stream being spoken heard to its end, and whatever that reports.
    void finish() {
        ASSERT_TRUE(m_fake->finish());
        settle();
    }

    ComApartment m_apartment;
    Recorder m_recorder;
    com_ptr<FakeSapiVoice> m_fake;
    std::unique_ptr<Win32Speech> m_engine;
};

TEST_F(SpeechWithFakeVoice, EachUtteranceInTurnAsPlainTextWithItsOwnRateAndVolume) {
    const std::vector<Utterance> utterances = {
        say("<volume level=\"0\"/>你好", 2, 0.5),
        say("第二条<silence msec=\"5000\"/>", 0.5, 0),
        say("third & <last>", 1, 1),
    };
    const struct {
        LONG rate;
        USHORT volume;
    } expected[] = {{6, 50}, {-6, 0}, {0, 100}};
    std::vector<UtteranceId> ids;
    for (const Utterance& utterance : utterances)
        ids.push_back(speak(utterance));
    EXPECT_TRUE(ids[0] < ids[1] && ids[1] < ids[2]);
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        // SAPI has one at a time: a rate set for a later one would change
        // the one it speaks.
        ASSERT_EQ(m_fake->spoken().size(), i + 1);
        const FakeSapiVoice::Spoken& spoken = m_fake->spoken()[i];
        EXPECT_EQ(spoken.text, win32::utf16_from_utf8(utterances[i].text));
        EXPECT_EQ(spoken.flags, static_cast<DWORD>(SPF_ASYNC | SPF_IS_NOT_XML));
        EXPECT_EQ(spoken.rate, expected[i].rate);
        EXPECT_EQ(spoken.volume, expected[i].volume);
        EXPECT_EQ(m_recorder.ended.size(), i);
        finish();
    }
    settle();
    EXPECT_EQ(m_recorder.ended, (Ended{{ids[0], true}, {ids[1], true}, {ids[2], true}}));
}

TEST(SpeechScales, RateOnSapisThreefoldScaleAndVolumeInPercent) {
    const std::pair<double, long> rates[] = {{0.5, -6}, {0.75, -3}, {1, 0},  {1.5, 4},
                                             {2, 6},    {3, 10},    {8, 10}, {0.2, -10}};
    for (const auto& [rate, sapi] : rates)
        EXPECT_EQ(win32::sapi_rate(rate), sapi) << rate;
    const std::pair<double, unsigned short> volumes[] = {{0, 0},   {0.254, 25}, {0.5, 50},
                                                         {1, 100}, {1.5, 100},  {-0.5, 0}};
    for (const auto& [volume, sapi] : volumes)
        EXPECT_EQ(win32::sapi_volume(volume), sapi) << volume;
}

TEST_F(SpeechWithFakeVoice, AnInstalledVoiceByItsIdAndTheDefaultForAnyOtherId) {
    RegisteredVoice registered(k_voices, L"MurraTestVoice",
                               {.description = L"Murra 测试语音", .language = L"804"});
    auto voices = m_engine->voices();
    ASSERT_TRUE(voices) << voices.error().message;
    const auto voice = voice_of(*voices, "MurraTestVoice");
    ASSERT_NE(voice, voices->end());
    const std::wstring installed = win32::utf16_from_utf8(voice->id);
    // Each one's end hands the next to SAPI, with the voice it names.
    const std::pair<std::string, std::wstring> cases[] = {
        {voice->id, installed},
        {"no such voice", L""},
        {voice->id, installed},
        // A key that exists but is no voice: as a token, SAPI would make
        // whatever class it names.
        {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Speech\\AudioOutput\\TokenEnums\\MMAudioOut",
         L""},
        {voice->id, installed},
        {"", L""},
    };
    for (const auto& [id, expected] : cases) {
        speak(say("你好", 1, 1, id));
        EXPECT_EQ(m_fake->spoken().back().voice, expected) << id;
        finish();
    }
}

TEST_F(SpeechWithFakeVoice, StopEndsEveryPendingOneOnceUncompletedFromTheLoop) {
    const UtteranceId first = speak(say("一"));
    const UtteranceId second = speak(say("二"));
    const UtteranceId third = speak(say("三"));
    m_engine->stop();
    EXPECT_TRUE(m_recorder.ended.empty());
    ASSERT_EQ(m_fake->purges().size(), 1u);
    // Synchronous, so the voice is silent when stop returns.
    EXPECT_EQ(m_fake->purges()[0] & SPF_ASYNC, 0u);
    EXPECT_EQ(m_fake->pending(), 0u);
    m_engine->stop();
    EXPECT_EQ(m_fake->purges().size(), 1u);

    // Idle, SAPI numbers the next stream as it did the stopped one, whose
    // end came with the purge: it must not pass for this one's.
    const UtteranceId next = speak(say("四"));
    ASSERT_EQ(m_fake->spoken().back().stream, m_fake->spoken().front().stream);
    settle();
    EXPECT_EQ(m_recorder.ended, (Ended{{first, false}, {second, false}, {third, false}}));
    finish();
    EXPECT_EQ(m_recorder.ended.size(), 4u);
    EXPECT_EQ(m_recorder.ended.back(), std::pair(next, true));
}

TEST_F(SpeechWithFakeVoice, WhatSapiRefusesFailsAtOnceOrEndsUncompletedInItsTurn) {
    m_fake->speak_result = E_FAIL;
    auto refused = m_engine->speak(say("你好"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpeechError::Kind::failed);
    EXPECT_TRUE(refused.error().message.starts_with("Windows 语音无法朗读："))
        << refused.error().message;
    EXPECT_NE(refused.error().message.find("(0x80004005)"), std::string::npos);
    EXPECT_EQ(refused.error().message.find('\n'), std::string::npos);

    m_fake->speak_result = S_OK;
    const UtteranceId first = speak(say("一"));
    const UtteranceId second = speak(say("二"));
    const UtteranceId third = speak(say("三"));
    m_fake->speak_result = E_FAIL;
    finish();
    EXPECT_EQ(m_recorder.ended, (Ended{{first, true}, {second, false}, {third, false}}));
    EXPECT_EQ(m_fake->pending(), 0u);
    m_fake->speak_result = S_OK;
    speak(say("四"));
    EXPECT_EQ(m_fake->spoken().back().text, L"四");
}

TEST_F(SpeechWithFakeVoice, WithoutAnyVoiceTheListIsEmptyAndSpeakingSaysWhatToAdd) {
    WithoutVoices none;
    auto voices = m_engine->voices();
    ASSERT_TRUE(voices) << voices.error().message;
    EXPECT_TRUE(voices->empty());
    m_fake->speak_result = SPERR_NOT_FOUND;
    auto refused = m_engine->speak(say("你好"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SpeechError::Kind::failed);
    EXPECT_EQ(refused.error().message, "没有安装语音，请在 Windows 设置的“语音”中添加");
}

TEST_F(SpeechWithFakeVoice, DestroyedItFallsSilentAndReportsNothingMore) {
    speak(say("一"));
    speak(say("二"));
    m_engine.reset();
    EXPECT_EQ(m_fake->purges().size(), 1u);
    EXPECT_EQ(m_fake->pending(), 0u);
    EXPECT_EQ(m_fake->references(), 1u);
    settle();
    EXPECT_TRUE(m_recorder.ended.empty());
}

TEST_F(SpeechWithFakeVoice, LetGoFromInsideItsReport) {
    const UtteranceId first = speak(say("一"));
    speak(say("二"));
    m_recorder.when_ended = [this](UtteranceId) { m_engine.reset(); };
    finish();
    EXPECT_EQ(m_recorder.ended, (Ended{{first, true}}));
    // The second, which had started, is silenced with it.
    EXPECT_EQ(m_fake->pending(), 0u);

    // Of the three a stop ends, only the first is told.
    open_engine();
    const UtteranceId stopped = speak(say("三"));
    speak(say("四"));
    speak(say("五"));
    m_engine->stop();
    settle();
    EXPECT_EQ(m_recorder.ended.back(), std::pair(stopped, false));
    EXPECT_EQ(m_recorder.ended.size(), 2u);
}

// Whether this executable imports `dll`; it links the backend as the
// program does.
bool imports(const char* dll) {
    auto* base = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& table =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (table.VirtualAddress == 0) return false;
    for (auto* module =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + table.VirtualAddress);
         module->Name != 0; ++module) {
        if (_stricmp(reinterpret_cast<const char*>(base + module->Name), dll) == 0) return true;
    }
    return false;
}

TEST(SpeechOnWine, SapiIsLoadedWhenSpeechIsOpenedAndAFailureSaysWhy) {
    EXPECT_FALSE(imports("sapi.dll"));
    ComApartment apartment;
    Recorder recorder;
    auto backend = test::make_backend();
    auto engine = backend->open_speech(recorder);
    EXPECT_NE(GetModuleHandleW(L"sapi.dll"), nullptr);
    if (engine) {
        auto voices = (*engine)->voices();
        EXPECT_TRUE(voices) << voices.error().message;
        return;
    }
    // Wine 8: its voice object posts no notification (E_NOTIMPL).
    std::cout << "open_speech: " << engine.error().message << '\n';
    EXPECT_EQ(engine.error().kind, SpeechError::Kind::failed);
    EXPECT_TRUE(engine.error().message.starts_with("Windows 语音服务不可用："))
        << engine.error().message;
    EXPECT_NE(engine.error().message.find("(0x8"), std::string::npos);
    EXPECT_EQ(engine.error().message.find('\n'), std::string::npos);
}

TEST(SpeechOnWine, TheTokensOfBothCategoriesWithTheirNamesAndLanguages) {
    ComApartment apartment;
    struct Case {
        const wchar_t* category;
        const wchar_t* key;
        RegisteredVoice::Values values;
        const char* language;
    };
    const Case cases[] = {
        {k_voices, L"MurraVoiceZh", {L"Murra 中文 - Chinese", L"Murra 中文", L"804"}, "zh-CN"},
        {k_voices, L"MurraVoiceHk", {L"Murra 粤语", L"Murra 粤语", L"C04;804"}, "zh-HK"},
        {k_voices, L"MurraVoiceEn", {L"Murra English", L"Murra English", L"9"}, "en"},
        {k_voices, L"MurraVoiceUser", {L"Murra 用户", L"Murra 用户", L"400"}, ""},
        {k_voices, L"MurraVoiceTag", {L"Murra 标签", L"Murra 标签", L"zh-CN"}, ""},
        {k_voices, L"MurraVoiceBare", {}, ""},
        {k_onecore_voices, L"MurraOneCore", {L"Murra OneCore", L"Murra OneCore", L"804"}, "zh-CN"},
    };
    std::vector<std::unique_ptr<RegisteredVoice>> registered;
    for (const Case& test_case : cases) {
        registered.push_back(
            std::make_unique<RegisteredVoice>(test_case.category, test_case.key, test_case.values));
    }
    auto voices = win32::installed_voices();
    ASSERT_TRUE(voices) << voices.error().message;
    std::ptrdiff_t last_of_sapi = -1;
    for (const Case& test_case : cases) {
        const std::string key = win32::utf8_from_utf16(test_case.key);
        const auto voice = voice_of(*voices, key);
        ASSERT_NE(voice, voices->end()) << key;
        EXPECT_EQ(std::ranges::count_if(
                      *voices, [&voice](const Voice& other) { return other.id == voice->id; }),
                  1)
            << key;
        EXPECT_EQ(voice->language, test_case.language) << key;
        // The description; Wine 8 reads no value of a token itself, only of
        // its attributes; neither there, the key's own name.
        const RegisteredVoice::Values& values = test_case.values;
        if (values.description == nullptr) {
            EXPECT_EQ(voice->name, key);
        } else {
            EXPECT_TRUE(voice->name == win32::utf8_from_utf16(values.description) ||
                        voice->name == win32::utf8_from_utf16(values.name))
                << voice->name;
        }
        const std::ptrdiff_t index = voice - voices->begin();
        if (test_case.category == k_voices) {
            last_of_sapi = std::max(last_of_sapi, index);
        } else {
            EXPECT_GT(index, last_of_sapi) << key;
        }
    }
}

}  // namespace
}  // namespace murra
