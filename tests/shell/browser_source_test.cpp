#include "browser_source.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "page_set.h"

namespace murra {
namespace {

using namespace std::chrono_literals;
using platform::ConnectionId;

// What secure_random gives the fake first: the bytes 0, 1, 2, ...
constexpr std::string_view k_first_token = "000102030405060708090a0b0c0d0e0f";

class BrowserSourceTest : public testing::Test {
  protected:
    void SetUp() override {
        pages.add("/browser_source.html", "<!doctype html>")
            .add("/assets/overlay.js", std::string(100'000, 'x'));
        table = *PageTable::build(pages.pages());
        source.use_pages(*table);
    }

    void turn_on(std::uint16_t port = 27270, std::optional<std::string> token = std::nullopt) {
        source.configure(app, true, port, std::move(token));
    }
    test::FakeServer& server() { return *app.server; }

    std::string get(std::string_view path, std::string_view token = k_first_token) {
        return "GET /" + std::string(token) + std::string(path) +
               " HTTP/1.1\r\nHost: 127.0.0.1:27270\r\n\r\n";
    }
    // A page's event stream, connected and past its opening.
    ConnectionId stream() {
        const ConnectionId id = server().connect();
        server().send(id, get("/events"));
        return id;
    }
    std::string& received(ConnectionId id) { return server().connections.at(id).received; }
    void message(int n) {
        const nlohmann::json payload = {{"content", "line " + std::to_string(n)}};
        source.broadcast("danmaku-message", payload, payload.dump());
    }

    AppConfig config;
    test::FakeApp app{config};
    std::chrono::steady_clock::time_point now{};
    int changes = 0;
    BrowserSource source{[this](platform::App&) { ++changes; }, [this] { return now; }};
    test::PageSet pages;
    std::optional<PageTable> table;
};

TEST_F(BrowserSourceTest, ListensOnlyWhenTurnedOnAndOnlyOnThePortChosen) {
    source.configure(app, false, 27270, std::nullopt);
    EXPECT_EQ(app.server, nullptr);
    EXPECT_EQ(source.state()["listening"], false);
    EXPECT_TRUE(source.state()["token"].is_null());

    turn_on();
    ASSERT_NE(app.server, nullptr);
    EXPECT_EQ(server().port, 27270);
    EXPECT_EQ(source.state(), nlohmann::json::parse(R"({
        "enabled": true, "port": 27270, "token": "000102030405060708090a0b0c0d0e0f",
        "url": "http://127.0.0.1:27270/000102030405060708090a0b0c0d0e0f/",
        "listening": true, "sources": 0, "error": null})"));

    // The same settings again keep the server and its connections.
    const ConnectionId id = stream();
    turn_on(27270, std::string(k_first_token));
    EXPECT_FALSE(server().connections.at(id).closed);

    turn_on(28000, std::string(k_first_token));
    EXPECT_EQ(server().port, 28000);
    source.configure(app, false, 28000, std::string(k_first_token));
    EXPECT_EQ(app.server, nullptr);
    EXPECT_EQ(app.log, (std::vector<std::string>{"listen 27270", "stop 27270", "listen 28000",
                                                 "stop 28000"}));
}

TEST_F(BrowserSourceTest, ATakenPortIsReportedAndNeverTradedForAnother) {
    app.taken_ports = {27270};
    turn_on();
    EXPECT_EQ(app.server, nullptr);
    const nlohmann::json state = source.state();
    EXPECT_EQ(state["listening"], false);
    EXPECT_EQ(state["port"], 27270);
    EXPECT_EQ(state["error"]["reason"], "port-taken");
    EXPECT_EQ(state["error"]["message"], "127.0.0.1:27270: Address already in use");
    EXPECT_EQ(app.log, std::vector<std::string>{"listen 27270"});

    // The next time the page applies its settings, the port is tried again.
    app.taken_ports.clear();
    turn_on(27270, state["token"].get<std::string>());
    EXPECT_NE(app.server, nullptr);
    EXPECT_TRUE(source.state()["error"].is_null());

    app.failing = {"random"};
    BrowserSource without_random;
    without_random.configure(app, true, 27271, std::nullopt);
    EXPECT_EQ(without_random.state()["error"]["reason"], "failed");
    EXPECT_EQ(without_random.state()["listening"], false);
}

TEST_F(BrowserSourceTest, ASourceGetsWhatTheOverlayShowsThenEveryMessageInOrder) {
    const nlohmann::json settings = {{"fontSize", 40},
                                     {"userToken", "service-secret"},
                                     {"browserSourceToken", std::string(k_first_token)}};
    source.broadcast("danmaku-settings", settings, settings.dump());
    source.overlay_shown(true);
    turn_on();
    const ConnectionId id = stream();
    EXPECT_EQ(source.state()["sources"], 1);
    EXPECT_EQ(changes, 1);

    const std::string& bytes = received(id);
    EXPECT_TRUE(bytes.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(bytes.find("\r\n\r\nretry: 1000\n\n"
                         "event: overlay-visibility\ndata: {\"visible\":true}\n\n"
                         "event: danmaku-settings\ndata: {\"fontSize\":40,\"userToken\":\"\"}\n\n"),
              std::string::npos);
    EXPECT_EQ(bytes.find("service-secret"), std::string::npos);
    EXPECT_EQ(bytes.find(k_first_token), std::string::npos);

    const std::size_t opening = bytes.size();
    message(1);
    source.broadcast("hotkey", {{"action", "clear_overlay"}}, "{}");
    source.broadcast("danmaku-clear", nullptr, "null");
    message(2);
    source.overlay_shown(false);
    source.overlay_shown(false);
    EXPECT_EQ(bytes.substr(opening),
              "event: danmaku-message\ndata: {\"content\":\"line 1\"}\n\n"
              "event: danmaku-clear\ndata: null\n\n"
              "event: danmaku-message\ndata: {\"content\":\"line 2\"}\n\n"
              "event: overlay-visibility\ndata: {\"visible\":false}\n\n");
}

TEST_F(BrowserSourceTest, ASourceThatFallsBehindIsDroppedAndNoOtherWaits) {
    turn_on();
    const ConnectionId healthy = stream();
    const ConnectionId slow = stream();
    const ConnectionId stuck = stream();
    server().connections.at(stuck).room = 0;
    server().connections.at(slow).room = 0;
    changes = 0;

    int sent = 0;
    while (sent < 100) message(++sent);
    // The slow one catches up before it is too far behind: nothing is lost.
    server().take(slow);
    while (!server().connections.at(stuck).closed && sent < 100'000) message(++sent);
    ASSERT_TRUE(server().connections.at(stuck).closed);
    EXPECT_GT(sent, 1000);
    for (int n = sent + 1; n <= sent + 10; ++n) message(n);
    EXPECT_FALSE(server().connections.at(slow).closed);
    EXPECT_EQ(received(slow), received(healthy));
    const std::string& all = received(healthy);
    EXPECT_NE(all.find("\"line 1\""), std::string::npos);
    EXPECT_NE(all.find("\"line " + std::to_string(sent + 10) + "\""), std::string::npos);
    EXPECT_EQ(source.state()["sources"], 2);
    EXPECT_EQ(changes, 1);

    // A connection that breaks is dropped at its next write.
    server().connections.at(slow).broken = true;
    message(0);
    EXPECT_TRUE(server().connections.at(slow).closed);
    EXPECT_EQ(source.state()["sources"], 1);
}

TEST_F(BrowserSourceTest, LimitsSourcesAndWaitingRequests) {
    turn_on();
    for (std::size_t i = 0; i < BrowserSource::k_max_sources; ++i) stream();
    const ConnectionId ninth = stream();
    EXPECT_TRUE(received(ninth).starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_TRUE(server().connections.at(ninth).ended);
    EXPECT_EQ(source.state()["sources"], BrowserSource::k_max_sources);

    server().hang_up(ninth);
    std::vector<ConnectionId> waiting;
    for (std::size_t i = 0; i < BrowserSource::k_max_requests; ++i) waiting.push_back(server().connect());
    const ConnectionId beyond = server().connect();
    EXPECT_TRUE(server().connections.at(beyond).closed);
    EXPECT_TRUE(received(beyond).empty());
    for (ConnectionId id : waiting) EXPECT_FALSE(server().connections.at(id).closed);
}

TEST_F(BrowserSourceTest, ASlowClientIsCutOffWhileStreamsGoOn) {
    turn_on();
    const ConnectionId healthy = stream();
    const ConnectionId loris = server().connect();
    server().send(loris, "GET /");
    EXPECT_EQ(server().wake_delay, 5000ms);

    now += 4s;
    server().send(loris, "000102");  // trickling does not buy time
    server().wake();
    EXPECT_FALSE(server().connections.at(loris).closed);
    now += 1s;
    server().wake();
    EXPECT_TRUE(server().connections.at(loris).closed);
    EXPECT_TRUE(received(loris).empty());
    EXPECT_FALSE(server().connections.at(healthy).closed);

    // The stream is kept in use by a heartbeat every ten seconds.
    EXPECT_EQ(server().wake_delay, 5000ms);
    const std::size_t before = received(healthy).size();
    now += 5s;
    server().wake();
    EXPECT_EQ(received(healthy).substr(before), ":\n\n");
    EXPECT_EQ(server().wake_delay, 10000ms);
}

TEST_F(BrowserSourceTest, RepliesEndOnlyOnceTheyAreTaken) {
    turn_on();
    const ConnectionId id = server().connect();
    server().connections.at(id).room = 1000;
    server().send(id, get("/assets/overlay.js"));
    EXPECT_EQ(received(id).size(), 1000u);
    EXPECT_FALSE(server().connections.at(id).ended);
    server().take(id);
    EXPECT_TRUE(server().connections.at(id).ended);
    EXPECT_TRUE(received(id).ends_with(std::string(100'000, 'x')));
    // What a peer still sends is read and let go; one that never closes is closed.
    server().send(id, "more");
    EXPECT_FALSE(server().connections.at(id).closed);
    now += 5s;
    server().wake();
    EXPECT_TRUE(server().connections.at(id).closed);

    // A reply nobody takes holds its place for half a minute at most.
    const ConnectionId stalled = server().connect();
    server().connections.at(stalled).room = 0;
    server().send(stalled, get("/"));
    now += 30s;
    server().wake();
    EXPECT_TRUE(server().connections.at(stalled).closed);
}

TEST_F(BrowserSourceTest, RefusesBadHeadsInWords) {
    turn_on();
    const ConnectionId garbage = server().connect();
    server().send(garbage, "HELLO\r\n\r\n");
    EXPECT_TRUE(received(garbage).starts_with("HTTP/1.1 400 Bad Request\r\n"));
    const ConnectionId huge = server().connect();
    server().send(huge, "GET / HTTP/1.1\r\nX: " + std::string(20'000, 'a'));
    EXPECT_TRUE(received(huge).starts_with("HTTP/1.1 431 "));
    EXPECT_TRUE(server().connections.at(huge).ended);
    // The rest of it is read, up to a point, and then the connection goes.
    server().send(huge, std::string(70'000, 'a'));
    EXPECT_TRUE(server().connections.at(huge).closed);
}

TEST_F(BrowserSourceTest, ANewLinkClosesEveryConnectionOfTheOld) {
    turn_on();
    const ConnectionId old_stream = stream();
    const ConnectionId old_request = server().connect();
    changes = 0;
    source.regenerate(app);
    const std::string token = source.state()["token"];
    EXPECT_NE(token, k_first_token);
    EXPECT_TRUE(server().connections.at(old_stream).closed);
    EXPECT_TRUE(server().connections.at(old_request).closed);
    EXPECT_EQ(source.state()["sources"], 0);
    EXPECT_EQ(changes, 1);

    const ConnectionId stale = server().connect();
    server().send(stale, get("/events"));
    EXPECT_TRUE(received(stale).starts_with("HTTP/1.1 404 "));
    const ConnectionId fresh = server().connect();
    server().send(fresh, get("/events", token));
    EXPECT_TRUE(received(fresh).starts_with("HTTP/1.1 200 OK\r\n"));

    // A record's own token is taken as it is, and a damaged one replaced.
    turn_on(27270, "ffffffffffffffffffffffffffffffff");
    EXPECT_EQ(source.state()["token"], "ffffffffffffffffffffffffffffffff");
    EXPECT_TRUE(server().connections.at(fresh).closed);
    turn_on(27270, "not a token");
    EXPECT_EQ(source.state()["token"], "ffffffffffffffffffffffffffffffff");
}

}  // namespace
}  // namespace murra
