#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "../../error.h"
#include "../loopback.h"
#include "handles.h"

namespace murra::gtk {

// A loopback server on GIO's sockets, non-blocking, driven by the default
// main context: every event comes from the main loop, on the main thread.
class GtkLoopbackServer final : public platform::LoopbackServer {
  public:
    // Listens on 127.0.0.1:port, and on [::1]:port where that can be had.
    static std::expected<std::unique_ptr<GtkLoopbackServer>, platform::ListenError> listen(
        std::uint16_t port, platform::ConnectionEvents& events);
    ~GtkLoopbackServer() override;

    std::optional<std::size_t> write(platform::ConnectionId id, std::string_view bytes) override;
    void end(platform::ConnectionId id) override;
    void close(platform::ConnectionId id) override;
    void wake_after(std::chrono::milliseconds delay) override;

  private:
    struct Connection;
    struct Listener;

    explicit GtkLoopbackServer(platform::ConnectionEvents& events);
    void accept_all(GSocket* listener);
    void readable(platform::ConnectionId id);
    void writable(platform::ConnectionId id);
    static gboolean on_listener(GSocket* socket, GIOCondition condition, gpointer self);
    static gboolean on_timeout(gpointer self);

    platform::ConnectionEvents& m_events;
    std::vector<std::unique_ptr<Listener>> m_listeners;
    std::map<platform::ConnectionId, std::unique_ptr<Connection>> m_connections;
    platform::ConnectionId m_next_id = 1;
    guint m_timeout = 0;
};

// Fills `bytes` from the kernel's random source (getrandom).
Result<> kernel_random(std::span<std::uint8_t> bytes);

}  // namespace murra::gtk
