#include "speech.h"

#include <gtest/gtest.h>

#include "bridge.h"
#include "fake_platform.h"

namespace murra {
namespace {

class SpeechTest : public testing::Test {
  protected:
    void SetUp() override { app = std::make_unique<test::FakeApp>(config); }

    std::string call(std::string_view command, const nlohmann::json& args = nullptr,
                     std::string_view origin = "murra://app") {
        platform::Answer answer = bridge.handle_call(
            *app, {.label = "main", .origin = origin, .command = command, .args = args});
        return answer ? answer->dump() : "rejected: " + answer.error();
    }

    AppConfig config;
    std::unique_ptr<test::FakeApp> app;
    Bridge bridge;
};

TEST_F(SpeechTest, NothingIsLoadedUntilAPageAsksForSpeech) {
    EXPECT_EQ(call("list_voices", nullptr, "https://example.com"),
              "rejected: Command list_voices not allowed by ACL");
    EXPECT_EQ(call("speak", {{"text", "你好"}}, "https://example.com"),
              "rejected: Command speak not allowed by ACL");
    // Stopping what was never started loads nothing.
    EXPECT_EQ(call("stop_speaking"), "null");
    EXPECT_TRUE(app->log.empty());

    app->voices = {{"cmn", "Chinese (Mandarin)", "cmn"}, {"en", "English", "en"}};
    const std::string listed = R"json([{"id":"cmn","language":"cmn","name":"Chinese (Mandarin)"},)json"
                               R"json({"id":"en","language":"en","name":"English"}])json";
    EXPECT_EQ(call("list_voices"), listed);
    EXPECT_EQ(call("list_voices"), listed);
    EXPECT_EQ(app->log, (std::vector<std::string>{"open_speech", "voices", "voices"}));
}

TEST_F(SpeechTest, SpeaksWhatThePageGivesAndTellsThePageWhenItEnds) {
    call("event.listen", {{"event", "speech-ended"}});
    EXPECT_EQ(call("speak", {{"text", "小樱说：你好"}, {"voice", "cmn"}, {"rate", 1.5},
                             {"volume", 0.25}}),
              R"({"id":1})");
    EXPECT_EQ(call("speak", {{"text", "第二条"}}), R"({"id":2})");
    ASSERT_NE(app->speech, nullptr);
    const auto& said = app->speech->said;
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].text, "小樱说：你好");
    EXPECT_EQ(said[0].voice, "cmn");
    EXPECT_DOUBLE_EQ(said[0].rate, 1.5);
    EXPECT_DOUBLE_EQ(said[0].volume, 0.25);
    // Left out: the default voice at its normal speed and full loudness.
    EXPECT_EQ(said[1].voice, "");
    EXPECT_DOUBLE_EQ(said[1].rate, 1.0);
    EXPECT_DOUBLE_EQ(said[1].volume, 1.0);

    app->speech->finish(1);
    app->speech->events.on_utterance_ended(2, false);
    ASSERT_EQ(app->delivered.size(), 2u);
    EXPECT_EQ(app->delivered[0], std::make_tuple(std::string("main"), std::string("speech-ended"),
                                                 std::string(R"({"completed":true,"id":1})")));
    EXPECT_EQ(std::get<2>(app->delivered[1]), R"({"completed":false,"id":2})");

    EXPECT_EQ(call("stop_speaking"), "null");
    EXPECT_EQ(app->log.back(), "stop speaking");
}

TEST_F(SpeechTest, RefusesWhatCannotBeSpoken) {
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {nullptr, "speak: arguments must be {text, voice, rate, volume}"},
        {{{"text", 5}}, "speak: text must be a text"},
        {{{"text", " \n\t "}}, "speak: text must not be empty"},
        {{{"text", "x"}, {"voice", 3}}, "speak: voice must be a voice's id or empty"},
        {{{"text", "x"}, {"rate", "fast"}}, "speak: rate must be a number"},
        {{{"text", "x"}, {"volume", true}}, "speak: volume must be a number"},
    };
    for (const auto& [args, error] : cases) {
        EXPECT_EQ(call("speak", args), "rejected: " + error) << args.dump();
    }
    // Nothing was loaded for arguments that were wrong anyway.
    EXPECT_TRUE(app->log.empty());

    // Out of range is brought within it rather than refused.
    call("speak", {{"text", "x"}, {"rate", 9}, {"volume", -1}});
    EXPECT_DOUBLE_EQ(app->speech->said.at(0).rate, 2.0);
    EXPECT_DOUBLE_EQ(app->speech->said.at(0).volume, 0.0);
}

TEST_F(SpeechTest, ThePlatformsReasonReachesThePageAndIsAskedAgainLater) {
    app->speech_error = platform::SpeechError{platform::SpeechError::Kind::missing,
                                              "未找到语音服务：请安装 speech-dispatcher"};
    EXPECT_EQ(call("list_voices"), "rejected: 未找到语音服务：请安装 speech-dispatcher");
    EXPECT_EQ(call("speak", {{"text", "你好"}}), "rejected: 未找到语音服务：请安装 speech-dispatcher");
    // Installed meanwhile: the next call has it.
    app->speech_error.reset();
    EXPECT_EQ(call("speak", {{"text", "你好"}}), R"({"id":1})");
    app->failing.insert("speak");
    EXPECT_EQ(call("speak", {{"text", "你好"}}), "rejected: 语音服务没有回应");
}

TEST(SpeakableText, KeepsTheTextAndNothingAnEngineCouldTakeForACommand) {
    const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
        {"你好，世界", 100, "你好，世界"},
        {"a\x1b[0mb\tc\nd\x7f", 100, "a [0mb c d "},
        {"\xC2\x85next line", 100, " next line"},          // U+0085, a C1 control
        {"bad \xFF\xC3 bytes", 100, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
        {"你好", 5, "你"},                                   // never half a character
        {"😀😀", 7, "😀"},
        {"<speak>不是标记</speak>", 100, "<speak>不是标记</speak>"},  // the engine reads it as text
    };
    for (const auto& [text, limit, expected] : cases) {
        EXPECT_EQ(speakable_text(text, limit), expected) << text;
    }
}

}  // namespace
}  // namespace murra
