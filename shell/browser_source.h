#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_request.h"
#include "page_table.h"
#include "platform/app.h"

namespace murra {

// The overlay as an OBS browser source: a server on the loopback addresses
// that serves the overlay's page under a capability URL and streams to it
// the control page's broadcasts, as server-sent events. Off until the page
// turns it on. Main thread only, like everything that calls it.
class BrowserSource final : public platform::ConnectionEvents {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Told when what state() gives has changed: listening, sources, errors.
    using ChangedHandler = std::function<void(platform::App&)>;

    static constexpr std::uint16_t k_default_port = 27270;
    // Event streams at once: the sources of a streamer's scenes.
    static constexpr std::size_t k_max_sources = 8;
    // Other requests at once: two sources loading their pages side by side.
    static constexpr std::size_t k_max_requests = 16;
    // Sent bytes a source has not taken yet; beyond this it cannot keep up
    // and is dropped (its page connects again at once). About two seconds of
    // a raid of long messages, so that a browser busy for a moment is not
    // taken for one that stopped.
    static constexpr std::size_t k_max_queued_bytes = 256 * 1024;
    static constexpr std::chrono::seconds k_head_time{5};
    static constexpr std::chrono::seconds k_reply_time{30};
    static constexpr std::chrono::seconds k_heartbeat_interval{10};

    explicit BrowserSource(ChangedHandler changed = {},
                           Clock clock = &std::chrono::steady_clock::now);
    ~BrowserSource() override;
    BrowserSource(const BrowserSource&) = delete;
    BrowserSource& operator=(const BrowserSource&) = delete;

    // Where the source page and its assets come from; must outlive this.
    void use_pages(const PageTable& pages) { m_pages = &pages; }

    // Listens on `port` with `token` while `enabled`, or stops listening. A
    // token that is not one (none yet, a damaged record) is replaced by a
    // new one when enabled. A failure to listen is kept in the state, and
    // the next call tries again; a taken port is never traded for another.
    void configure(platform::App& app, bool enabled, std::uint16_t port,
                   std::optional<std::string> token);
    // A new token; every connection made with the old one is closed.
    void regenerate(platform::App& app);
    // {enabled, port, token, url, listening, sources, error}; token and url
    // are null while there is no token, error is null or {reason, message}
    // with the reason "port-taken" or "failed".
    nlohmann::json state() const;

    // A broadcast of the control page. danmaku-settings, danmaku-message and
    // danmaku-clear go to every source, the settings without any token.
    // `text` is the payload as JSON text, which the caller made already.
    void broadcast(std::string_view event, const nlohmann::json& payload, std::string_view text);
    // The overlay window was shown or hidden; the sources follow.
    void overlay_shown(bool shown);

    void on_connected(platform::ConnectionId id) override;
    void on_received(platform::ConnectionId id, std::string_view bytes) override;
    void on_writable(platform::ConnectionId id) override;
    void on_disconnected(platform::ConnectionId id) override;
    void on_wakeup() override;

  private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Connection {
        enum class Stage { reading, replying, ending, streaming };
        Stage stage = Stage::reading;
        RequestReader reader;
        std::string queue;  // written but not yet taken by the connection
        TimePoint deadline;
        std::size_t ignored = 0;  // bytes received after the head
    };

    bool listen(platform::App& app);
    void stop();
    void close_all();
    void route(platform::ConnectionId id, Connection& connection);
    void start_reply(platform::ConnectionId id, Connection& connection, std::string bytes);
    void start_stream(platform::ConnectionId id, Connection& connection);
    // Both give whether the connection is still there.
    bool send(platform::ConnectionId id, Connection& connection, std::string_view bytes);
    bool flush(platform::ConnectionId id, Connection& connection);
    void send_to_sources(std::string_view bytes);
    void drop(platform::ConnectionId id);
    void forget(platform::ConnectionId id);
    void schedule();
    void changed();
    std::string visibility_frame() const;

    ChangedHandler m_changed;
    Clock m_clock;
    const PageTable* m_pages = nullptr;
    platform::App* m_app = nullptr;
    bool m_enabled = false;
    std::uint16_t m_port = k_default_port;
    std::string m_token;
    std::unique_ptr<platform::LoopbackServer> m_server;
    std::optional<platform::ListenError> m_error;
    std::map<platform::ConnectionId, Connection> m_connections;
    std::size_t m_sources = 0;
    std::optional<TimePoint> m_wake_at;
    TimePoint m_next_heartbeat;
    std::string m_settings_frame;  // the last settings, as a frame; empty before any
    bool m_overlay_shown = false;
};

}  // namespace murra
