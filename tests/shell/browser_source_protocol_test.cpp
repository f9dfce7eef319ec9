#include "browser_source_protocol.h"

#include <gtest/gtest.h>

#include "page_set.h"

namespace murra {
namespace {

constexpr std::string_view k_token = "0123456789abcdef0123456789abcdef";
constexpr SourceAddress k_address{27270, k_token};

RequestHead request(std::string target, std::string host = "127.0.0.1:27270") {
    RequestHead head;
    head.method = "GET";
    head.target = std::move(target);
    head.host = std::move(host);
    return head;
}

std::string page_path(std::string_view rest = "/") {
    return "/" + std::string(k_token) + std::string(rest);
}

std::string status_line(const Route& route) {
    return route.bytes.substr(0, route.bytes.find("\r\n"));
}

std::string body_of(const Route& route) {
    return route.bytes.substr(route.bytes.find("\r\n\r\n") + 4);
}

class BrowserSourceRoutes : public testing::Test {
  protected:
    void SetUp() override {
        set.add("/browser_source.html", "<!doctype html><title>source</title>")
            .add("/assets/overlay.js", "export const x = 1;")
            .add("/assets/styles.css", "body{}")
            .add("/index.html", "<!doctype html><title>control</title>");
        table = *PageTable::build(set.pages());
    }

    Route route(const RequestHead& head) { return route_request(head, k_address, &*table); }

    test::PageSet set;
    std::optional<PageTable> table;
};

TEST(SourceToken, IsThirtyTwoLowercaseHexDigits) {
    std::array<std::uint8_t, k_source_token_bytes> bits{};
    bits[0] = 0xAB;
    bits[15] = 0x0F;
    const std::string text = source_token_text(bits);
    EXPECT_EQ(text, "ab00000000000000000000000000000f");
    EXPECT_TRUE(is_source_token(text));
    for (std::string_view other : {"", "AB00000000000000000000000000000F",
                                   "ab00000000000000000000000000000", "ab00000000000000000000000000000fa",
                                   "ab0000000000000000000000000000g0"}) {
        EXPECT_FALSE(is_source_token(other)) << other;
    }
    EXPECT_TRUE(same_token(k_token, k_token));
    EXPECT_FALSE(same_token("0123456789abcdef0123456789abcdee", k_token));
    EXPECT_FALSE(same_token("0123456789abcdef", k_token));
    EXPECT_FALSE(same_token("", k_token));
    EXPECT_EQ(source_url(8080, k_token), "http://127.0.0.1:8080/" + std::string(k_token) + "/");
}

TEST_F(BrowserSourceRoutes, ServesThePageItsAssetsAndTheStreamUnderTheToken) {
    Route page = route(request(page_path()));
    EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.bytes.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(body_of(page), "<!doctype html><title>source</title>");

    Route script = route(request(page_path("/assets/overlay.js?v=2")));
    EXPECT_EQ(script.status, 200);
    EXPECT_NE(script.bytes.find("Content-Type: text/javascript; charset=utf-8\r\n"),
              std::string::npos);
    EXPECT_EQ(body_of(script), "export const x = 1;");
    EXPECT_EQ(route(request(page_path("/assets/styles.css"), "LocalHost:27270")).status, 200);
    EXPECT_EQ(route(request(page_path("/assets/overlay.js"), "[::1]:27270")).status, 200);

    Route stream = route(request(page_path("/events")));
    EXPECT_EQ(stream.kind, Route::Kind::stream);

    // Without the slash the page's relative links would miss the token.
    Route bare = route(request(page_path("")));
    EXPECT_EQ(bare.status, 308);
    EXPECT_NE(bare.bytes.find("Location: " + page_path() + "\r\n"), std::string::npos);
}

TEST_F(BrowserSourceRoutes, EveryReplyClosesAndLetsNoOtherOriginRead) {
    for (const Route& reply : {route(request(page_path())), route(request("/nothing")),
                               route(request(page_path(), "evil.example:27270"))}) {
        EXPECT_NE(reply.bytes.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_NE(reply.bytes.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
        EXPECT_EQ(reply.bytes.find("Access-Control-"), std::string::npos);
    }
    const std::string opening = stream_opening();
    EXPECT_TRUE(opening.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(opening.find("Content-Type: text/event-stream; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(opening.find("Content-Length"), std::string::npos);
    EXPECT_EQ(opening.find("Access-Control-"), std::string::npos);
    EXPECT_TRUE(opening.ends_with("\r\n\r\nretry: 1000\n\n"));
}

TEST_F(BrowserSourceRoutes, AWrongTokenLooksLikeNothingThere) {
    const std::string nothing = route(request("/nothing")).bytes;
    EXPECT_TRUE(nothing.starts_with("HTTP/1.1 404 Not Found\r\n"));
    for (const std::string& target : std::initializer_list<std::string>{
             "/", "", "*", "/0123456789abcdef0123456789abcdee/",
             "/0123456789ABCDEF0123456789ABCDEF/", "/0123456789abcdef0123456789abcde/",
             "/0123456789abcdef0123456789abcdef0/", "//0123456789abcdef0123456789abcdef/",
             "/%30123456789abcdef0123456789abcdef/", "http://127.0.0.1:27270" + page_path()}) {
        EXPECT_EQ(route(request(target)).bytes, nothing) << target;
        // Not even the method is looked at without the token.
        RequestHead post = request(target);
        post.method = "POST";
        EXPECT_EQ(route(post).bytes, nothing) << target;
    }
    // Paths under the token that are not the source's own are as unknown.
    for (const std::string& rest : std::initializer_list<std::string>{"/index.html", "/assets", "/assets/", "/assets/missing.js",
                                   "/assets/../index.html", "/events/", "/browser_source.html"}) {
        EXPECT_EQ(route(request(page_path(rest))).status, 404) << rest;
    }
    // A server without a token yet serves nothing at all.
    EXPECT_EQ(route_request(request("//"), {27270, ""}, &*table).status, 404);
}

TEST_F(BrowserSourceRoutes, OnlyThisOriginAndOnlyGet) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        std::optional<std::string> fetch_site;
        int status;
    };
    const Case cases[] = {
        {std::nullopt, {}, {}, 421},
        {"evil.example:27270", {}, {}, 421},  // DNS rebinding
        {"127.0.0.1", {}, {}, 421},
        {"127.0.0.1:80", {}, {}, 421},
        {"127.0.0.2:27270", {}, {}, 421},
        {"localhost.:27270", {}, {}, 421},
        {"127.0.0.1:27270", "http://evil.example", {}, 403},
        {"127.0.0.1:27270", "null", {}, 403},
        {"127.0.0.1:27270", "http://localhost:27270", {}, 403},
        {"127.0.0.1:27270", {}, "cross-site", 403},
        {"127.0.0.1:27270", {}, "same-site", 403},
        {"127.0.0.1:27270", "http://127.0.0.1:27270", "same-origin", 200},
        {"localhost:27270", "http://LOCALHOST:27270", {}, 200},
        {"127.0.0.1:27270", {}, "none", 200},
    };
    for (const Case& c : cases) {
        RequestHead head = request(page_path());
        head.host = c.host;
        head.origin = c.origin;
        head.fetch_site = c.fetch_site;
        EXPECT_EQ(route(head).status, c.status)
            << c.host.value_or("-") << " " << c.origin.value_or("-") << " "
            << c.fetch_site.value_or("-");
    }
    for (std::string_view method : {"POST", "HEAD", "PUT", "OPTIONS", "DELETE"}) {
        RequestHead head = request(page_path("/events"));
        head.method = method;
        const Route refused = route(head);
        EXPECT_EQ(refused.status, 405) << method;
        EXPECT_NE(refused.bytes.find("\r\nAllow: GET\r\n"), std::string::npos);
    }
}

TEST(BrowserSourceFrames, OneEventPerFrame) {
    EXPECT_EQ(event_frame("danmaku-message", R"({"content":"a\nb"})"),
              "event: danmaku-message\ndata: {\"content\":\"a\\nb\"}\n\n");
    EXPECT_TRUE(status_reply(503).starts_with("HTTP/1.1 503 Service Unavailable\r\n"));
    EXPECT_NE(status_reply(503).find("\r\nRetry-After: 2\r\n"), std::string::npos);
    EXPECT_TRUE(status_reply(431).starts_with("HTTP/1.1 431 "));
}

}  // namespace
}  // namespace murra
