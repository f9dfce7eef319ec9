#include "win32_loopback.h"

#include <bcrypt.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "win32_error.h"
#include "win32_message_window.h"

namespace murra::win32 {
namespace {

constexpr wchar_t k_class[] = L"MurraDanmakuLoopback";
constexpr UINT k_socket_message = WM_APP + 1;
constexpr UINT_PTR k_wake_timer = 1;
// A source that stops reading fills this and the peer's receive buffer, and
// then the server's own queue; fixed, so that Windows' automatic tuning does
// not let it hide megabytes first.
constexpr int k_send_buffer_bytes = 64 * 1024;
constexpr int k_backlog = 16;
// Accepted in one message at most, so that a flood of connections never
// holds the main thread for long; Winsock posts FD_ACCEPT again for the rest.
constexpr int k_accepts_per_turn = 64;
constexpr int k_read_bytes = 16 * 1024;

using platform::ConnectionId;
using platform::ListenError;

std::string address_text(const sockaddr_storage& address) {
    char host[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

ListenError listen_error(const std::string& where, int code) {
    // Windows answers a bind to a port that another socket holds
    // exclusively with WSAEACCES rather than WSAEADDRINUSE.
    const bool taken = code == WSAEADDRINUSE || code == WSAEACCES;
    return {taken ? ListenError::Kind::address_in_use : ListenError::Kind::failed,
            where + ": " + system_error_text(static_cast<DWORD>(code))};
}

std::expected<unique_socket, ListenError> open_listener(int family, std::uint16_t port) {
    sockaddr_storage local{};
    int length = 0;
    if (family == AF_INET) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(local);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(local);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr = in6addr_loopback;
        length = sizeof v6;
    }
    const std::string where = address_text(local);
    // Not inheritable: a child process that inherited the listener would
    // hold the port after the program ended, and its next start would find
    // the port taken.
    unique_socket socket(
        WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    if (!socket) return std::unexpected(listen_error(where, WSAGetLastError()));
    const BOOL on = TRUE;
    const auto option = reinterpret_cast<const char*>(&on);
    // Exclusive, and never SO_REUSEADDR: on Windows that would let another
    // program bind the same port and take over the sources' connections.
    if (setsockopt(socket.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, option, sizeof on) != 0) {
        return std::unexpected(listen_error(where, WSAGetLastError()));
    }
    // ::1 alone; without it Windows could also hand this socket mapped IPv4.
    if (family == AF_INET6 &&
        setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, option, sizeof on) != 0) {
        return std::unexpected(listen_error(where, WSAGetLastError()));
    }
    // The loopback address itself, never the wildcard: nothing off this
    // machine can connect, and Windows' firewall has nothing to ask about.
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
        ::listen(socket.get(), k_backlog) != 0) {
        return std::unexpected(listen_error(where, WSAGetLastError()));
    }
    return socket;
}

std::optional<std::string> bound_address(SOCKET socket) {
    sockaddr_storage bound{};
    int length = sizeof bound;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return std::nullopt;
    return address_text(bound);
}

}  // namespace

Result<> start_winsock() {
    // Once for the process and never cleaned up: the servers come and go,
    // and the process's end releases Winsock with everything else.
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        return fail("cannot start Windows Sockets: " +
                    system_error_text(static_cast<DWORD>(started)));
    }
    return {};
}

std::expected<std::unique_ptr<Win32LoopbackServer>, ListenError> Win32LoopbackServer::listen(
    std::uint16_t port, platform::ConnectionEvents& events) {
    if (auto started = start_winsock(); !started) {
        return std::unexpected(ListenError{ListenError::Kind::failed, started.error().message});
    }
    std::unique_ptr<Win32LoopbackServer> server(new Win32LoopbackServer(events));
    HWND window = create_message_window(k_class, &procedure);
    if (window == nullptr) {
        return std::unexpected(
            ListenError{ListenError::Kind::failed,
                        "cannot create the server's window: " + system_error_text(GetLastError())});
    }
    server->m_window = unique_window(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(server.get()));

    auto ipv4 = open_listener(AF_INET, port);
    if (!ipv4) return std::unexpected(ipv4.error());
    server->m_listeners.push_back(std::move(*ipv4));
    // ::1 as well where it is there and free; 127.0.0.1 alone is the URL.
    if (auto ipv6 = open_listener(AF_INET6, port)) server->m_listeners.push_back(std::move(*ipv6));
    for (const unique_socket& listener : server->m_listeners) {
        // Also makes the socket non-blocking, as the sockets accepted from it.
        if (WSAAsyncSelect(listener.get(), window, k_socket_message, FD_ACCEPT) != 0) {
            return std::unexpected(
                ListenError{ListenError::Kind::failed,
                            "cannot watch the listener: " + system_error_text(WSAGetLastError())});
        }
        if (auto address = bound_address(listener.get())) server->m_addresses.push_back(*address);
    }
    return server;
}

Win32LoopbackServer::~Win32LoopbackServer() {
    // What the window still receives while it goes finds no server behind it.
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
    m_connections.clear();
    m_listeners.clear();
}

LRESULT CALLBACK Win32LoopbackServer::procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Win32LoopbackServer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == k_socket_message) {
        self->socket_event(static_cast<SOCKET>(wparam), WSAGETSELECTEVENT(lparam));
        return 0;
    }
    if (message == WM_TIMER && wparam == k_wake_timer) {
        KillTimer(window, k_wake_timer);
        self->m_events.on_wakeup();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Win32LoopbackServer::socket_event(SOCKET socket, WORD event) {
    for (const unique_socket& listener : m_listeners) {
        if (listener.get() == socket) {
            if (event == FD_ACCEPT) accept_all(socket);
            return;
        }
    }
    // A notice may still be queued for a socket that was closed since; its
    // handle may even belong to a newer connection by now. Every handler
    // below asks the socket itself, so such a notice costs at most an early
    // on_writable, after which a write that does not fit waits again.
    auto found = m_ids.find(socket);
    if (found == m_ids.end()) return;
    switch (event) {
        case FD_READ:
            readable(found->second);
            break;
        case FD_WRITE:
            writable(found->second);
            break;
        case FD_CLOSE:
            peer_closed(found->second);
            break;
        default:
            break;
    }
}

void Win32LoopbackServer::accept_all(SOCKET listener) {
    for (int i = 0; i < k_accepts_per_turn; ++i) {
        unique_socket accepted(accept(listener, nullptr, nullptr));
        if (!accepted) {
            // A peer that gave up before it was accepted is no reason to stop.
            if (WSAGetLastError() == WSAECONNRESET) continue;
            return;
        }
        SetHandleInformation(reinterpret_cast<HANDLE>(accepted.get()), HANDLE_FLAG_INHERIT, 0);
        setsockopt(accepted.get(), SOL_SOCKET, SO_SNDBUF,
                   reinterpret_cast<const char*>(&k_send_buffer_bytes), sizeof k_send_buffer_bytes);
        // Each event goes out as it is written: small writes held back for
        // the peer's acknowledgement would make lines late by tens of ms.
        const BOOL no_delay = TRUE;
        setsockopt(accepted.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                   sizeof no_delay);
        // It inherited the listener's selection (FD_ACCEPT only); these are
        // the notices a connection needs. Already true ones are posted at once.
        if (WSAAsyncSelect(accepted.get(), m_window.get(), k_socket_message,
                           FD_READ | FD_WRITE | FD_CLOSE) != 0) {
            continue;
        }
        const ConnectionId id = m_next_id++;
        m_ids.emplace(accepted.get(), id);
        m_connections.emplace(id, Connection{std::move(accepted)});
        m_events.on_connected(id);
    }
}

void Win32LoopbackServer::readable(ConnectionId id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    char buffer[k_read_bytes];
    const int count = recv(found->second.socket.get(), buffer, sizeof buffer, 0);
    if (count > 0) {
        // Winsock posts FD_READ again while bytes are left after this.
        m_events.on_received(id, std::string_view(buffer, static_cast<std::size_t>(count)));
        return;
    }
    if (count == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
    // The peer's end of the stream, or a failure: either way it is gone.
    forget(id);
    m_events.on_disconnected(id);
}

void Win32LoopbackServer::peer_closed(ConnectionId id) {
    // FD_CLOSE can come before FD_READ has taken everything the peer sent
    // ahead of its end: the rest is handed on first.
    for (;;) {
        auto found = m_connections.find(id);
        if (found == m_connections.end()) return;  // closed by the owner meanwhile
        char buffer[k_read_bytes];
        const int count = recv(found->second.socket.get(), buffer, sizeof buffer, 0);
        if (count <= 0) {
            // A connection that has ended reads as its end or as a failure;
            // one that would block is alive, and the notice was for an
            // earlier socket with the same handle.
            if (count == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
            break;
        }
        m_events.on_received(id, std::string_view(buffer, static_cast<std::size_t>(count)));
    }
    forget(id);
    m_events.on_disconnected(id);
}

void Win32LoopbackServer::writable(ConnectionId id) {
    auto found = m_connections.find(id);
    // FD_WRITE also comes once when the connection is made, before anything
    // was written; only a write that waits hears of it.
    if (found == m_connections.end() || !found->second.waiting_for_room) return;
    found->second.waiting_for_room = false;
    m_events.on_writable(id);
}

std::optional<std::size_t> Win32LoopbackServer::write(ConnectionId id, std::string_view bytes) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return std::nullopt;
    Connection& connection = found->second;
    std::size_t taken = 0;
    // Until all is taken or a send would block: Winsock posts FD_WRITE only
    // after a send that failed with WSAEWOULDBLOCK, so a write that stopped
    // at a short send alone would never hear that there is room again.
    while (taken < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - taken, INT_MAX));
        const int sent = send(connection.socket.get(), bytes.data() + taken, chunk, 0);
        if (sent == SOCKET_ERROR) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) return std::nullopt;
            connection.waiting_for_room = true;
            break;
        }
        taken += static_cast<std::size_t>(sent);
    }
    return taken;
}

void Win32LoopbackServer::end(ConnectionId id) {
    auto found = m_connections.find(id);
    if (found != m_connections.end()) shutdown(found->second.socket.get(), SD_SEND);
}

void Win32LoopbackServer::close(ConnectionId id) {
    forget(id);
}

void Win32LoopbackServer::forget(ConnectionId id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    m_ids.erase(found->second.socket.get());
    m_connections.erase(found);
}

void Win32LoopbackServer::wake_after(std::chrono::milliseconds delay) {
    // The same timer id replaces a pending wake-up rather than adding one.
    const auto milliseconds =
        std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, USER_TIMER_MAXIMUM);
    SetTimer(m_window.get(), k_wake_timer, static_cast<UINT>(milliseconds), nullptr);
}

Result<> system_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto count =
            static_cast<ULONG>(std::min<std::size_t>(bytes.size() - filled, ULONG_MAX));
        const NTSTATUS status =
            BCryptGenRandom(nullptr, bytes.data() + filled, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            return fail(std::string("BCryptGenRandom failed (status ") + code + ")");
        }
        filled += count;
    }
    return {};
}

}  // namespace murra::win32
