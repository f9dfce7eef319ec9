#include "gtk_loopback.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace murra::gtk {
namespace {

// A source that stops reading fills this and the peer's receive buffer, and
// then the server's own queue; fixed, so that the kernel's tuning does not
// let it hide megabytes first.
constexpr int k_send_buffer_bytes = 64 * 1024;
constexpr gint k_backlog = 16;
// Accepted in one turn of the loop at most, so that a flood of connections
// never holds the main thread for long.
constexpr int k_accepts_per_turn = 64;
constexpr gsize k_read_bytes = 16 * 1024;

void destroy_source(GSource*& source) {
    if (source == nullptr) return;
    g_source_destroy(source);
    g_source_unref(std::exchange(source, nullptr));
}

// What a connection's sources call back with. Freed with the source.
struct Watch {
    GtkLoopbackServer* server;
    platform::ConnectionId id;
};

using WatchCall = void (*)(GtkLoopbackServer&, platform::ConnectionId);

GSource* watch(GSocket* socket, GIOCondition condition, GSocketSourceFunc callback,
               Watch where) {
    GSource* source = g_socket_create_source(socket, condition, nullptr);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(callback)),
                          new Watch(where), [](gpointer data) { delete static_cast<Watch*>(data); });
    g_source_attach(source, nullptr);
    return source;
}

platform::ListenError listen_error(const char* where, const GError* error) {
    const bool taken = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
    return {taken ? platform::ListenError::Kind::address_in_use
                  : platform::ListenError::Kind::failed,
            std::string(where) + ": " + error->message};
}

std::expected<gobject_ptr<GSocket>, platform::ListenError> open_listener(GSocketFamily family,
                                                                         const char* host,
                                                                         std::uint16_t port) {
    const bool ipv6 = family == G_SOCKET_FAMILY_IPV6;
    std::string where = ipv6 ? "[" : "";
    where.append(host).append(ipv6 ? "]:" : ":").append(std::to_string(port));
    g_autoptr(GError) error = nullptr;
    auto socket = gobject_ptr<GSocket>::adopt(
        g_socket_new(family, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error));
    if (!socket) return std::unexpected(listen_error(where.c_str(), error));
    g_socket_set_blocking(socket.get(), FALSE);
    g_socket_set_listen_backlog(socket.get(), k_backlog);
    g_autoptr(GInetAddress) address = g_inet_address_new_from_string(host);
    g_autoptr(GSocketAddress) local = g_inet_socket_address_new(address, port);
    // Reuse is Linux's SO_REUSEADDR: a port left in TIME_WAIT by the last run
    // can be had again, one that another socket listens on cannot.
    if (!g_socket_bind(socket.get(), local, TRUE, &error) || !g_socket_listen(socket.get(), &error)) {
        return std::unexpected(listen_error(where.c_str(), error));
    }
    return socket;
}

}  // namespace

struct GtkLoopbackServer::Listener {
    gobject_ptr<GSocket> socket;
    GSource* source = nullptr;
    ~Listener() {
        destroy_source(source);
        if (socket) g_socket_close(socket.get(), nullptr);
    }
};

struct GtkLoopbackServer::Connection {
    gobject_ptr<GSocket> socket;
    GSource* reading = nullptr;
    GSource* writing = nullptr;  // only while a write waits for room
    ~Connection() {
        destroy_source(reading);
        destroy_source(writing);
        if (socket) g_socket_close(socket.get(), nullptr);
    }
};

GtkLoopbackServer::GtkLoopbackServer(platform::ConnectionEvents& events) : m_events(events) {}

GtkLoopbackServer::~GtkLoopbackServer() {
    if (m_timeout != 0) g_source_remove(m_timeout);
    m_connections.clear();
    m_listeners.clear();
}

std::expected<std::unique_ptr<GtkLoopbackServer>, platform::ListenError> GtkLoopbackServer::listen(
    std::uint16_t port, platform::ConnectionEvents& events) {
    std::unique_ptr<GtkLoopbackServer> server(new GtkLoopbackServer(events));
    auto ipv4 = open_listener(G_SOCKET_FAMILY_IPV4, "127.0.0.1", port);
    if (!ipv4) return std::unexpected(ipv4.error());
    std::vector<gobject_ptr<GSocket>> sockets;
    sockets.push_back(std::move(*ipv4));
    // ::1 as well where it is there and free; 127.0.0.1 alone is the URL.
    if (auto ipv6 = open_listener(G_SOCKET_FAMILY_IPV6, "::1", port)) {
        sockets.push_back(std::move(*ipv6));
    }
    for (auto& socket : sockets) {
        auto listener = std::make_unique<Listener>();
        listener->source = g_socket_create_source(socket.get(), G_IO_IN, nullptr);
        g_source_set_callback(
            listener->source,
            reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&GtkLoopbackServer::on_listener)),
            server.get(), nullptr);
        g_source_attach(listener->source, nullptr);
        listener->socket = std::move(socket);
        server->m_listeners.push_back(std::move(listener));
    }
    return server;
}

gboolean GtkLoopbackServer::on_listener(GSocket* socket, GIOCondition, gpointer self) {
    static_cast<GtkLoopbackServer*>(self)->accept_all(socket);
    return G_SOURCE_CONTINUE;
}

void GtkLoopbackServer::accept_all(GSocket* listener) {
    for (int i = 0; i < k_accepts_per_turn; ++i) {
        g_autoptr(GError) error = nullptr;
        GSocket* accepted = g_socket_accept(listener, nullptr, &error);
        if (accepted == nullptr) {
            // A peer that gave up before it was accepted is no reason to stop.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED)) continue;
            return;
        }
        auto connection = std::make_unique<Connection>();
        connection->socket = gobject_ptr<GSocket>::adopt(accepted);
        g_socket_set_blocking(accepted, FALSE);
        g_socket_set_option(accepted, SOL_SOCKET, SO_SNDBUF, k_send_buffer_bytes, nullptr);
        // Each event goes out as it is written: small writes held back for
        // the peer's acknowledgement would make lines late by tens of ms.
        g_socket_set_option(accepted, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
        const platform::ConnectionId id = m_next_id++;
        connection->reading = watch(
            accepted, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](GSocket*, GIOCondition, gpointer data) -> gboolean {
                const Watch where = *static_cast<Watch*>(data);
                where.server->readable(where.id);
                return G_SOURCE_CONTINUE;
            },
            {this, id});
        m_connections.emplace(id, std::move(connection));
        m_events.on_connected(id);
    }
}

void GtkLoopbackServer::readable(platform::ConnectionId id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    char buffer[k_read_bytes];
    g_autoptr(GError) error = nullptr;
    const gssize count =
        g_socket_receive(found->second->socket.get(), buffer, sizeof buffer, nullptr, &error);
    if (count > 0) {
        m_events.on_received(id, std::string_view(buffer, static_cast<std::size_t>(count)));
        return;
    }
    if (count < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return;
    // The peer's end of the stream, or a failure: either way it is gone.
    m_connections.erase(found);
    m_events.on_disconnected(id);
}

void GtkLoopbackServer::writable(platform::ConnectionId id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    destroy_source(found->second->writing);
    m_events.on_writable(id);
}

std::optional<std::size_t> GtkLoopbackServer::write(platform::ConnectionId id,
                                                    std::string_view bytes) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return std::nullopt;
    if (bytes.empty()) return 0;
    Connection& connection = *found->second;
    g_autoptr(GError) error = nullptr;
    gssize sent =
        g_socket_send(connection.socket.get(), bytes.data(), bytes.size(), nullptr, &error);
    if (sent < 0) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return std::nullopt;
        sent = 0;
    }
    if (static_cast<std::size_t>(sent) < bytes.size() && connection.writing == nullptr) {
        connection.writing = watch(
            connection.socket.get(), G_IO_OUT,
            [](GSocket*, GIOCondition, gpointer data) -> gboolean {
                const Watch where = *static_cast<Watch*>(data);
                where.server->writable(where.id);
                return G_SOURCE_REMOVE;
            },
            {this, id});
    }
    return static_cast<std::size_t>(sent);
}

void GtkLoopbackServer::end(platform::ConnectionId id) {
    auto found = m_connections.find(id);
    if (found != m_connections.end()) {
        g_socket_shutdown(found->second->socket.get(), FALSE, TRUE, nullptr);
    }
}

void GtkLoopbackServer::close(platform::ConnectionId id) {
    m_connections.erase(id);
}

void GtkLoopbackServer::wake_after(std::chrono::milliseconds delay) {
    if (m_timeout != 0) g_source_remove(m_timeout);
    m_timeout = g_timeout_add(static_cast<guint>(delay.count()), &GtkLoopbackServer::on_timeout, this);
}

gboolean GtkLoopbackServer::on_timeout(gpointer self) {
    auto* server = static_cast<GtkLoopbackServer*>(self);
    server->m_timeout = 0;
    server->m_events.on_wakeup();
    return G_SOURCE_REMOVE;
}

Result<> kernel_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("getrandom: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(count);
    }
    return {};
}

}  // namespace murra::gtk
