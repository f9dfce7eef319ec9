// The loopback server on Winsock, with real client sockets and the message
// loop pumped: bytes both ways, a write that waits for a reader, the end of
// the stream, both ways of closing, the port held exclusively, the wake-up
// timer, and where it listens.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop.h"
#include "win32_loopback.h"

namespace murra {
namespace {

using platform::ConnectionId;
using win32::unique_socket;
using win32::Win32LoopbackServer;
using namespace std::chrono_literals;

// What the server reported, in order.
class Recorder final : public platform::ConnectionEvents {
  public:
    void on_connected(ConnectionId id) override {
        connected.push_back(id);
        if (when_connected) when_connected(id);
    }
    void on_received(ConnectionId id, std::string_view bytes) override {
        EXPECT_FALSE(bytes.empty());
        received[id] += bytes;
        ++receptions;
        if (when_received) when_received(id);
    }
    void on_writable(ConnectionId id) override { ++writable[id]; }
    void on_disconnected(ConnectionId id) override { disconnected.push_back(id); }
    void on_wakeup() override { wakeups.push_back(std::chrono::steady_clock::now()); }

    std::vector<ConnectionId> connected;
    std::map<ConnectionId, std::string> received;
    int receptions = 0;
    std::map<ConnectionId, int> writable;
    std::vector<ConnectionId> disconnected;
    std::vector<std::chrono::steady_clock::time_point> wakeups;
    // What the owner does from inside the event, after it was recorded.
    std::function<void(ConnectionId)> when_connected;
    std::function<void(ConnectionId)> when_received;
};

sockaddr_storage loopback_address(int family, const char* host, std::uint16_t port) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        inet_pton(AF_INET, host, &v4.sin_addr);
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        inet_pton(AF_INET6, host, &v6.sin6_addr);
    }
    return address;
}

int address_length(int family) {
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A port nothing listens on right now, as the system hands one out.
std::uint16_t free_port() {
    EXPECT_TRUE(win32::start_winsock());
    unique_socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_storage any = loopback_address(AF_INET, "127.0.0.1", 0);
    int length = address_length(AF_INET);
    bind(probe.get(), reinterpret_cast<sockaddr*>(&any), length);
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&any), &length);
    return ntohs(reinterpret_cast<sockaddr_in&>(any).sin_port);
}

// Whether this machine has an IPv6 loopback a socket can bind.
bool has_ipv6_loopback() {
    unique_socket probe(socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP));
    if (!probe) return false;
    sockaddr_storage address = loopback_address(AF_INET6, "::1", 0);
    return bind(probe.get(), reinterpret_cast<sockaddr*>(&address), address_length(AF_INET6)) == 0;
}

// A peer as a browser is one: it connects (the system completes that
// without the server's loop), then reads without blocking, so that the
// test's thread can pump the server's messages meanwhile.
class Client {
  public:
    Client() = default;
    // The connection, or the error that refused it.
    static std::expected<Client, int> connect_to(int family, const char* host, std::uint16_t port,
                                                 int receive_buffer = 0) {
        Client client;
        client.m_socket = unique_socket(socket(family, SOCK_STREAM, IPPROTO_TCP));
        if (receive_buffer > 0) {
            setsockopt(client.m_socket.get(), SOL_SOCKET, SO_RCVBUF,
                       reinterpret_cast<const char*>(&receive_buffer), sizeof receive_buffer);
        }
        const sockaddr_storage address = loopback_address(family, host, port);
        if (connect(client.m_socket.get(), reinterpret_cast<const sockaddr*>(&address),
                    address_length(family)) != 0) {
            return std::unexpected(WSAGetLastError());
        }
        u_long non_blocking = 1;
        ioctlsocket(client.m_socket.get(), FIONBIO, &non_blocking);
        return client;
    }

    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const int sent = send(m_socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
            if (sent == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
                test::pump_pending();
                continue;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Takes what has arrived, without waiting.
    void take() {
        char buffer[65536];
        while (!ended) {
            const int count = recv(m_socket.get(), buffer, sizeof buffer, 0);
            if (count > 0) {
                received.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
                ended = true;
            } else {
                return;
            }
        }
    }

    // Ends its side gracefully, or at once with a reset.
    void close_gracefully() { m_socket = unique_socket(); }
    void reset() {
        const linger abort{1, 0};
        setsockopt(m_socket.get(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
        m_socket = unique_socket();
    }

    std::string received;
    bool ended = false;

  private:
    unique_socket m_socket;
};

// Bytes whose order shows: a shifted or repeated run does not match.
std::string pattern(std::size_t size, std::size_t from = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(((from + i) * 7) % 251);
    return bytes;
}

class Loopback : public testing::Test {
  protected:
    void SetUp() override {
        m_port = free_port();
        auto server = Win32LoopbackServer::listen(m_port, m_events);
        ASSERT_TRUE(server) << server.error().message;
        m_server = std::move(*server);
    }

    // A client on 127.0.0.1 and the id the server gave its connection.
    std::pair<Client, ConnectionId> connect_client(int receive_buffer = 0) {
        const std::size_t before = m_events.connected.size();
        auto client = Client::connect_to(AF_INET, "127.0.0.1", m_port, receive_buffer);
        if (!client) {
            ADD_FAILURE() << "refused with " << client.error();
            return {};
        }
        EXPECT_TRUE(test::pump_until([&] { return m_events.connected.size() > before; }));
        return {std::move(*client), m_events.connected.empty() ? 0 : m_events.connected.back()};
    }

    bool receive(Client& client, std::size_t size) {
        return test::pump_until([&] {
            client.take();
            return client.received.size() >= size || client.ended;
        });
    }

    std::uint16_t m_port = 0;
    Recorder m_events;
    std::unique_ptr<Win32LoopbackServer> m_server;
};

TEST_F(Loopback, BytesFlowBothWaysInOrder) {
    auto [client, id] = connect_client();
    auto [other, other_id] = connect_client();
    EXPECT_NE(id, other_id);

    // More than one read's worth: the rest comes with the notices that
    // Winsock posts again while bytes are left.
    const std::string request = pattern(100'000);
    ASSERT_TRUE(client.send_all(request));
    ASSERT_TRUE(other.send_all("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(test::pump_until([&] {
        return m_events.received[id].size() >= request.size() &&
               m_events.received[other_id].size() >= 18;
    }));
    EXPECT_TRUE(m_events.received[id] == request) << "reordered or changed";
    EXPECT_EQ(m_events.received[other_id], "GET / HTTP/1.1\r\n\r\n");

    EXPECT_EQ(m_server->write(id, "HTTP/1.1 200 OK\r\n"), 17u);
    EXPECT_EQ(m_server->write(other_id, ""), 0u);
    ASSERT_TRUE(receive(client, 17));
    EXPECT_EQ(client.received, "HTTP/1.1 200 OK\r\n");
    EXPECT_TRUE(m_events.disconnected.empty());
}

TEST_F(Loopback, AWriteThatDoesNotFitIsFollowedByOnWritable) {
    auto [client, id] = connect_client(16 * 1024);
    // The client reads nothing: the server's buffer of 64 KiB and the
    // client's fill up, and a write takes less than it was given.
    const std::size_t chunk = 64 * 1024;
    std::size_t written = 0;
    std::size_t last_taken = chunk;
    while (last_taken == chunk && written < 64 * 1024 * 1024) {
        const auto taken = m_server->write(id, pattern(chunk, written));
        ASSERT_TRUE(taken);
        last_taken = *taken;
        written += *taken;
    }
    ASSERT_LT(last_taken, chunk) << "every write was taken whole";
    // With the 64 KiB buffer 128 KiB here; Wine's default lets megabytes in.
    EXPECT_LT(written, 1024u * 1024) << "the send buffer is not bounded";
    EXPECT_EQ(m_events.writable[id], 0);

    // Once the client reads, there is room again, and the rest goes out.
    ASSERT_TRUE(test::pump_until([&] {
        client.take();
        return m_events.writable[id] > 0;
    }));
    const std::string rest = pattern(chunk - last_taken, written);
    std::size_t sent = 0;
    while (sent < rest.size()) {
        const auto taken = m_server->write(id, std::string_view(rest).substr(sent));
        ASSERT_TRUE(taken);
        sent += *taken;
        if (sent < rest.size()) {
            const int before = m_events.writable[id];
            ASSERT_TRUE(test::pump_until([&] {
                client.take();
                return m_events.writable[id] > before;
            }));
        }
    }
    written += sent;
    ASSERT_TRUE(receive(client, written));
    EXPECT_EQ(client.received.size(), written);
    EXPECT_TRUE(client.received == pattern(written)) << "lost, repeated or reordered bytes";
}

TEST_F(Loopback, EndSendsWhatWasWrittenThenTheEndAndStillReads) {
    auto [client, id] = connect_client();
    ASSERT_EQ(m_server->write(id, "HTTP/1.1 404 Not Found\r\n\r\n"), 26u);
    m_server->end(id);
    ASSERT_TRUE(test::pump_until([&] {
        client.take();
        return client.ended;
    }));
    EXPECT_EQ(client.received, "HTTP/1.1 404 Not Found\r\n\r\n");

    // Only the server's side has ended: what the peer still sends arrives,
    // and its close is reported.
    ASSERT_TRUE(client.send_all("rest of the request"));
    ASSERT_TRUE(test::pump_until([&] { return !m_events.received[id].empty(); }));
    EXPECT_EQ(m_events.received[id], "rest of the request");
    client.close_gracefully();
    ASSERT_TRUE(test::pump_until([&] { return !m_events.disconnected.empty(); }));
    EXPECT_EQ(m_events.disconnected, std::vector<ConnectionId>{id});
}

TEST_F(Loopback, CloseEndsTheConnectionAndReportsNothing) {
    auto [client, id] = connect_client();
    auto [other, other_id] = connect_client();
    m_server->close(id);
    EXPECT_FALSE(m_server->write(id, "late"));
    ASSERT_TRUE(test::pump_until([&] {
        client.take();
        return client.ended;
    }));
    // The other connection is untouched, and the closed one never reported.
    ASSERT_TRUE(other.send_all("ping"));
    ASSERT_TRUE(test::pump_until([&] { return m_events.received[other_id] == "ping"; }));
    EXPECT_TRUE(m_events.disconnected.empty());
    EXPECT_EQ(m_events.received.count(id), 0u);
}

TEST_F(Loopback, ThePeerClosingIsReportedAfterWhatItSent) {
    struct Case {
        const char* name;
        bool reset;
        std::string last_words;
    };
    for (const Case& c : {Case{"graceful, with bytes before the end", false, pattern(40'000)},
                          Case{"graceful, at once", false, ""}, Case{"reset", true, ""}}) {
        SCOPED_TRACE(c.name);
        auto [client, id] = connect_client();
        ASSERT_TRUE(client.send_all(c.last_words));
        c.reset ? client.reset() : client.close_gracefully();
        ASSERT_TRUE(test::pump_until([&] {
            return std::ranges::find(m_events.disconnected, id) != m_events.disconnected.end();
        }));
        EXPECT_TRUE(m_events.received[id] == c.last_words) << m_events.received[id].size();
        EXPECT_FALSE(m_server->write(id, "after the end")) << "the id lives on";
    }
    EXPECT_EQ(m_events.disconnected.size(), 3u) << "a close reported twice";
}

TEST_F(Loopback, TheOwnerMayCloseFromInsideAnEvent) {
    // Closed at connection: nothing more is heard of it.
    m_events.when_connected = [this](ConnectionId id) { m_server->close(id); };
    auto [refused, refused_id] = connect_client();
    (void)refused.send_all("ignored");  // may find the connection reset already
    ASSERT_TRUE(test::pump_until([&] {
        refused.take();
        return refused.ended;
    }));
    m_events.when_connected = nullptr;

    // Closed on the first bytes of a peer that sent much and then its end,
    // so that the rest is read while the end is handled.
    m_events.when_received = [this](ConnectionId id) { m_server->close(id); };
    auto [client, id] = connect_client();
    ASSERT_TRUE(client.send_all(pattern(100'000)));
    client.close_gracefully();
    ASSERT_TRUE(test::pump_until([&] { return m_events.receptions > 0; }));
    const auto witness = connect_client();  // a turn of the loop after it
    EXPECT_EQ(m_events.receptions, 1);
    EXPECT_TRUE(m_events.disconnected.empty());
    EXPECT_EQ(m_events.received.count(refused_id), 0u);
}

TEST_F(Loopback, ThePortIsHeldExclusively) {
    Recorder other;
    auto second = Win32LoopbackServer::listen(m_port, other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, platform::ListenError::Kind::address_in_use)
        << second.error().message;
    EXPECT_NE(second.error().message.find("127.0.0.1:" + std::to_string(m_port)), std::string::npos)
        << second.error().message;

    // Another program asking to share the address gets nothing either.
    for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(host);
        unique_socket thief(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        const BOOL on = TRUE;
        setsockopt(thief.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on),
                   sizeof on);
        const sockaddr_storage address = loopback_address(AF_INET, host, m_port);
        EXPECT_NE(
            bind(thief.get(), reinterpret_cast<const sockaddr*>(&address), address_length(AF_INET)),
            0);
    }

    // Destroyed, it closes its connections, reports nothing, and frees the port.
    auto [client, id] = connect_client();
    m_server.reset();
    ASSERT_TRUE(test::pump_until([&] {
        client.take();
        return client.ended;
    }));
    EXPECT_TRUE(m_events.disconnected.empty());
    auto again = Win32LoopbackServer::listen(m_port, other);
    EXPECT_TRUE(again) << again.error().message;
}

TEST_F(Loopback, WakeAfterFiresOnceAndALaterCallReplacesTheFirst) {
    const auto start = std::chrono::steady_clock::now();
    m_server->wake_after(30ms);
    m_server->wake_after(300ms);
    ASSERT_TRUE(test::pump_until([&] { return !m_events.wakeups.empty(); }));
    EXPECT_GE(m_events.wakeups[0] - start, 280ms) << "the first delay was kept";
    test::pump_until([] { return false; }, 400ms);
    EXPECT_EQ(m_events.wakeups.size(), 1u) << "fired more than once";

    // A later call after one fired sets a new one; a short one now is soon.
    m_server->wake_after(0ms);
    ASSERT_TRUE(test::pump_until([&] { return m_events.wakeups.size() == 2; }, 1s));
}

TEST_F(Loopback, ListensOnTheLoopbackAddressesOnly) {
    const std::string port = std::to_string(m_port);
    const bool ipv6 = has_ipv6_loopback();
    std::vector<std::string> expected{"127.0.0.1:" + port};
    if (ipv6) expected.push_back("[::1]:" + port);
    EXPECT_EQ(m_server->addresses(), expected);

    // The rest of 127.0.0.0/8 reaches a wildcard listener, not ours.
    auto stranger = Client::connect_to(AF_INET, "127.0.0.2", m_port);
    ASSERT_FALSE(stranger) << "a connection through 127.0.0.2";
    EXPECT_EQ(stranger.error(), WSAECONNREFUSED);

    if (!ipv6) GTEST_SKIP() << "this machine has no IPv6 loopback";
    auto client = Client::connect_to(AF_INET6, "::1", m_port);
    ASSERT_TRUE(client) << "refused with " << client.error();
    ASSERT_TRUE(test::pump_until([&] { return !m_events.connected.empty(); }));
    const ConnectionId id = m_events.connected.back();
    ASSERT_TRUE(client->send_all("over IPv6"));
    ASSERT_TRUE(test::pump_until([&] { return m_events.received[id] == "over IPv6"; }));
    ASSERT_EQ(m_server->write(id, "answer"), 6u);
    ASSERT_TRUE(receive(*client, 6));
    EXPECT_EQ(client->received, "answer");
}

TEST(LoopbackRandom, FillsEveryByteAfresh) {
    std::vector<std::uint8_t> first(4096), second(4096);
    ASSERT_TRUE(win32::system_random(first));
    ASSERT_TRUE(win32::system_random(second));
    EXPECT_NE(first, second);
    // About 16 zero bytes in 4096 random ones; a part left unfilled has many.
    EXPECT_LT(std::ranges::count(first, 0), 64);
    EXPECT_LT(std::ranges::count(second, 0), 64);
}

}  // namespace
}  // namespace murra
