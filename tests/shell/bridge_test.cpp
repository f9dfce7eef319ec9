#include "bridge.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "release_bands.h"

namespace murra {
namespace {

using Delivered = std::vector<std::tuple<std::string, std::string, std::string>>;

class BridgeTest : public testing::Test {
  protected:
    void SetUp() override {
        reset_main_wndproc_for_tests();
        config.product_name = "MURRA Danmaku";
        config.version = "0.1.3";
        config.identifier = "app.murra.danmaku";
        app = std::make_unique<test::FakeApp>(config);
    }

    // The answer as the page sees it: JSON text or "rejected: " and the text.
    std::string call(std::string_view label, std::string_view command,
                     const nlohmann::json& args = nullptr,
                     std::string_view origin = "murra://app") {
        platform::Answer answer = bridge.handle_call(
            *app, {.label = label, .origin = origin, .command = command, .args = args});
        return answer ? answer->dump() : "rejected: " + answer.error();
    }

    AppConfig config;
    std::unique_ptr<test::FakeApp> app;
    Bridge bridge;
};

TEST_F(BridgeTest, RefusesWhatTheGrantTableLeavesOut) {
    EXPECT_EQ(call("danmaku", "window.hide"), "rejected: Command window.hide not allowed by ACL");
    EXPECT_EQ(call("danmaku", "window.set_ignore_cursor_events", {{"value", true}}),
              "rejected: Command window.set_ignore_cursor_events not allowed by ACL");
    EXPECT_EQ(call("other", "event.emit", {{"event", "x"}}),
              "rejected: Command event.emit not allowed by ACL");
    EXPECT_TRUE(app->log.empty());
}

TEST_F(BridgeTest, NativeCommandsOnlyFromTheApplicationOrigin) {
    EXPECT_EQ(call("main", "show_main_window", nullptr, "https://example.com"),
              "rejected: Command show_main_window not allowed by ACL");
    EXPECT_TRUE(app->log.empty());
    // Any label may call them, and their arguments change nothing.
    EXPECT_EQ(call("main", "show_main_window", {{"label", "danmaku"}}), "null");
    EXPECT_EQ(call("other", "hide_main_window"), "null");
    EXPECT_FALSE(app->window("main").visible);
}

TEST_F(BridgeTest, UnknownNamesAreRejectedAsUnknown) {
    EXPECT_EQ(call("main", "Exit_app"), "rejected: unknown command: Exit_app");
    EXPECT_EQ(call("main", "show_main_window "), "rejected: unknown command: show_main_window ");
}

TEST_F(BridgeTest, EventsReachTheListeningPagesOnly) {
    const std::string first = call("main", "event.listen", {{"event", "danmaku-settings"}});
    call("danmaku", "event.listen", {{"event", "danmaku-settings"}});
    call("danmaku", "event.listen", {{"event", "danmaku-message"}});

    call("main", "event.emit", {{"event", "danmaku-settings"}, {"payload", {{"speed", 14}}}});
    call("main", "event.emit", {{"event", "danmaku-message"}, {"payload", {{"content", "<b>"}}}});
    call("main", "event.emit_to", {{"target", "main"}, {"event", "danmaku-message"}});
    EXPECT_EQ(app->delivered, (Delivered{{"danmaku", "danmaku-settings", R"({"speed":14})"},
                                         {"main", "danmaku-settings", R"({"speed":14})"},
                                         {"danmaku", "danmaku-message", R"({"content":"<b>"})"}}));

    app->delivered.clear();
    call("main", "event.unlisten", {{"event", "danmaku-settings"}, {"id", std::stoll(first)}});
    bridge.page_committed("danmaku");  // the overlay page was reloaded
    call("main", "event.emit", {{"event", "danmaku-settings"}});
    call("main", "event.emit_to", {{"target", "danmaku"}, {"event", "danmaku-message"}});
    EXPECT_TRUE(app->delivered.empty());
}

TEST_F(BridgeTest, EventArgumentsAreChecked) {
    EXPECT_EQ(call("main", "event.emit", {{"payload", 1}}),
              "rejected: event.emit: event must be a non-empty text");
    EXPECT_EQ(call("main", "event.listen", nullptr),
              "rejected: event.listen: event must be a non-empty text");
    EXPECT_EQ(call("main", "event.emit_to", {{"event", "x"}}),
              "rejected: event.emit_to: target must be a window label");
}

TEST_F(BridgeTest, SetsTheCallersTitleAndTellsWhoTheAppIs) {
    call("danmaku", "show_danmaku_overlay");
    EXPECT_EQ(call("danmaku", "window.set_title", {{"title", "MURRA 弹幕层"}}), "null");
    EXPECT_EQ(app->window("danmaku").title, "MURRA 弹幕层");
    EXPECT_EQ(call("main", "window.set_title", {{"title", "x"}}),
              "rejected: window.set_title: the calling window is not open");
    EXPECT_EQ(call("main", "app.name"), "\"MURRA Danmaku\"");
    EXPECT_EQ(call("main", "app.version"), "\"0.1.3\"");
    EXPECT_EQ(call("danmaku", "app.identifier"), "\"app.murra.danmaku\"");
}

TEST_F(BridgeTest, TheBrowserSourceHearsWhatTheOverlayHearsAndShows) {
    EXPECT_EQ(call("main", "set_browser_source", {{"enabled", true}, {"port", 27270}},
                   "https://example.com"),
              "rejected: Command set_browser_source not allowed by ACL");
    EXPECT_EQ(app->server, nullptr);
    EXPECT_EQ(call("main", "set_browser_source", {{"enabled", true}, {"port", 80}}),
              "rejected: set_browser_source: port must be a whole number from 1024 to 65535");
    const nlohmann::json state = nlohmann::json::parse(
        call("main", "set_browser_source", {{"enabled", true}, {"port", 27270}, {"token", nullptr}}));
    ASSERT_NE(app->server, nullptr);
    const std::string token = state["token"];
    call("main", "event.listen", {{"event", "browser-source-changed"}});

    const platform::ConnectionId id = app->server->connect();
    app->server->send(id, "GET /" + token + "/events HTTP/1.1\r\nHost: localhost:27270\r\n\r\n");
    ASSERT_EQ(app->delivered.size(), 1u);
    EXPECT_EQ(std::get<1>(app->delivered[0]), "browser-source-changed");
    EXPECT_EQ(nlohmann::json::parse(std::get<2>(app->delivered[0]))["sources"], 1);

    const std::string& stream = app->server->connections.at(id).received;
    const std::size_t opening = stream.size();
    call("main", "event.emit", {{"event", "danmaku-message"}, {"payload", {{"content", "嗨"}}}});
    call("main", "event.emit_to",
         {{"target", "danmaku"}, {"event", "danmaku-message"}, {"payload", {{"content", "x"}}}});
    call("main", "show_danmaku_overlay");
    call("main", "hide_danmaku_overlay");
    EXPECT_EQ(stream.substr(opening),
              "event: danmaku-message\ndata: {\"content\":\"嗨\"}\n\n"
              "event: overlay-visibility\ndata: {\"visible\":true}\n\n"
              "event: overlay-visibility\ndata: {\"visible\":false}\n\n");
    EXPECT_EQ(nlohmann::json::parse(call("main", "get_browser_source"))["sources"], 1);
}

}  // namespace
}  // namespace murra
