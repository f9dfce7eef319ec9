#include "http_request.h"

#include <gtest/gtest.h>

namespace murra {
namespace {

using State = RequestReader::State;

constexpr std::string_view k_request =
    "GET /0123/assets/overlay.js?v=1 HTTP/1.1\r\n"
    "Host:  127.0.0.1:27270 \r\n"
    "ORIGIN: http://127.0.0.1:27270\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Accept: */*\r\n"
    "\r\n";

TEST(RequestReader, ReadsTheSameHeadHoweverTheBytesAreSplit) {
    for (std::size_t split = 1; split < k_request.size(); ++split) {
        RequestReader reader;
        EXPECT_EQ(reader.feed(k_request.substr(0, split)), State::reading) << split;
        ASSERT_EQ(reader.feed(k_request.substr(split)), State::complete) << split;
        const RequestHead& head = reader.head();
        EXPECT_EQ(head.method, "GET");
        EXPECT_EQ(head.target, "/0123/assets/overlay.js?v=1");
        EXPECT_EQ(head.host, "127.0.0.1:27270");
        EXPECT_EQ(head.origin, "http://127.0.0.1:27270");
        EXPECT_EQ(head.fetch_site, "same-origin");
    }
}

TEST(RequestReader, LeavesWhatFollowsTheHeadUnread) {
    RequestReader reader;
    const std::string bytes =
        "POST /x HTTP/1.1\r\nHost: localhost:1\r\nContent-Length: 4\r\n\r\nbody"
        "GET /y HTTP/1.1\r\nHost: evil\r\n\r\n";
    ASSERT_EQ(reader.feed(bytes), State::complete);
    EXPECT_EQ(reader.head().method, "POST");
    EXPECT_EQ(reader.head().target, "/x");
    EXPECT_EQ(reader.head().host, "localhost:1");
    // Nothing more is read once the head is there.
    EXPECT_EQ(reader.feed("GET /z HTTP/1.1\r\n\r\n"), State::complete);
    EXPECT_EQ(reader.head().target, "/x");
}

TEST(RequestReader, HeadersAreOptionalButNeverTwice) {
    RequestReader without_host;
    ASSERT_EQ(without_host.feed("GET / HTTP/1.0\r\n\r\n"), State::complete);
    EXPECT_FALSE(without_host.head().host.has_value());
    EXPECT_FALSE(without_host.head().origin.has_value());

    for (std::string_view name : {"Host", "Origin", "Sec-Fetch-Site"}) {
        RequestReader reader;
        const std::string head = "GET / HTTP/1.1\r\nHost: a:1\r\n" + std::string(name) +
                                 ": b\r\n" + (name == "Host" ? "" : std::string(name) + ": c\r\n") +
                                 "\r\n";
        EXPECT_EQ(reader.feed(head), State::malformed) << name;
    }
}

TEST(RequestReader, RefusesWhatIsNoHttpRequest) {
    for (std::string_view bytes : {
             "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",  // a TLS hello
             "GET / HTTP/9.9\r\n\r\n",
             "GET / HTTP/1.1\r\nBad\x01Header: x\r\n\r\n",
             "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: a\nb\r\n\r\n",
             "GET /\x01 HTTP/1.1\r\n\r\n",
             "G\xC3\x89T / HTTP/1.1\r\n\r\n",
         }) {
        RequestReader reader;
        EXPECT_EQ(reader.feed(bytes), State::malformed) << bytes;
        // Once refused, it stays so.
        EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\n\r\n"), State::malformed);
    }
}

TEST(RequestReader, AHeadMayTakeEightKibibytesAndNoMore) {
    const std::string start = "GET / HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    const std::string fits = start +
                             std::string(RequestReader::k_max_head_bytes - start.size() - end.size(), 'a') +
                             end;
    RequestReader at_limit;
    EXPECT_EQ(at_limit.feed(fits), State::complete);

    RequestReader over;
    const std::string longer = start + std::string(RequestReader::k_max_head_bytes, 'a') + end;
    // However it trickles in, the ninth kibibyte ends it.
    for (std::size_t at = 0; at < longer.size() && over.state() == State::reading; at += 1000) {
        over.feed(std::string_view(longer).substr(at, 1000));
    }
    EXPECT_EQ(over.state(), State::too_large);
}

}  // namespace
}  // namespace murra
