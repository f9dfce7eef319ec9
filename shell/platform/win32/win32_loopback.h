#pragma once

// Before windows.h, so that nothing brings in the older winsock.h first.
#include <winsock2.h>

#include <windows.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../../error.h"
#include "../loopback.h"
#include "win32_handles.h"

namespace murra::win32 {

// A Winsock socket, closed with its owner.
using unique_socket = unique_handle<SOCKET, closesocket, INVALID_SOCKET>;

// Winsock 2.2 for this process, started on the first call and never
// stopped; gives the system's text when it cannot be had. Any thread.
Result<> start_winsock();

// A loopback server on Winsock's non-blocking sockets. WSAAsyncSelect posts
// their readiness to a message-only window of the server's own, and the
// wake-up is a timer on it: every event comes from the thread's message
// loop. Made and used on the main thread only.
class Win32LoopbackServer final : public platform::LoopbackServer {
  public:
    // Listens on 127.0.0.1:port, and on [::1]:port where that can be had;
    // both exclusively, so that no other program can bind the port beside it.
    static std::expected<std::unique_ptr<Win32LoopbackServer>, platform::ListenError> listen(
        std::uint16_t port, platform::ConnectionEvents& events);
    ~Win32LoopbackServer() override;
    Win32LoopbackServer(const Win32LoopbackServer&) = delete;
    Win32LoopbackServer& operator=(const Win32LoopbackServer&) = delete;

    std::optional<std::size_t> write(platform::ConnectionId id, std::string_view bytes) override;
    void end(platform::ConnectionId id) override;
    void close(platform::ConnectionId id) override;
    void wake_after(std::chrono::milliseconds delay) override;

    // Where the listeners are bound, as the system reports it: "127.0.0.1:27270",
    // then "[::1]:27270" when there is one.
    const std::vector<std::string>& addresses() const { return m_addresses; }

  private:
    struct Connection {
        unique_socket socket;
        // A send would have blocked: Winsock posts FD_WRITE once there is room.
        bool waiting_for_room = false;
    };

    explicit Win32LoopbackServer(platform::ConnectionEvents& events) : m_events(events) {}
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM) noexcept;
    void socket_event(SOCKET socket, WORD event);
    void accept_all(SOCKET listener);
    void readable(platform::ConnectionId id);
    void writable(platform::ConnectionId id);
    void peer_closed(platform::ConnectionId id);
    void forget(platform::ConnectionId id);

    platform::ConnectionEvents& m_events;
    unique_window m_window;
    std::vector<unique_socket> m_listeners;
    std::vector<std::string> m_addresses;
    std::map<platform::ConnectionId, Connection> m_connections;
    std::map<SOCKET, platform::ConnectionId> m_ids;
    platform::ConnectionId m_next_id = 1;
};

// Fills `bytes` from the system's preferred random number generator
// (BCryptGenRandom). Any thread.
Result<> system_random(std::span<std::uint8_t> bytes);

}  // namespace murra::win32
