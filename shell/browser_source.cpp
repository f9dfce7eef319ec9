#include "browser_source.h"

#include <algorithm>
#include <array>
#include <vector>

#include "bridge.h"
#include "browser_source_protocol.h"

namespace murra {
namespace {

using platform::ConnectionId;

// What a connection may send after its request before it is closed: an
// event stream's page sends nothing more, and a refused request's rest is
// read only so that the refusal reaches its sender.
constexpr std::size_t k_max_ignored_bytes = 64 * 1024;

constexpr std::string_view k_settings_event = "danmaku-settings";

}  // namespace

BrowserSource::BrowserSource(ChangedHandler changed, Clock clock)
    : m_changed(std::move(changed)), m_clock(std::move(clock)) {}

// The server closes its connections as it goes and reports nothing, so no
// handler runs while the owner is going away.
BrowserSource::~BrowserSource() = default;

void BrowserSource::configure(platform::App& app, bool enabled, std::uint16_t port,
                              std::optional<std::string> token) {
    m_app = &app;
    if (token && is_source_token(*token)) {
        if (*token != m_token) {
            close_all();
            m_token = std::move(*token);
        }
    } else if (enabled && m_token.empty()) {
        regenerate(app);
        if (m_token.empty()) return;  // no random bits: the error says so
    }
    if (!enabled) {
        stop();
        m_enabled = false;
        m_port = port;
        m_error.reset();
        return;
    }
    m_enabled = true;
    if (m_server && m_port == port) return;
    stop();
    m_port = port;
    listen(app);
}

void BrowserSource::regenerate(platform::App& app) {
    m_app = &app;
    std::array<std::uint8_t, k_source_token_bytes> bits{};
    if (auto made = app.secure_random(bits); !made) {
        m_error = platform::ListenError{platform::ListenError::Kind::failed, made.error().message};
        return;
    }
    close_all();
    m_token = source_token_text(bits);
}

nlohmann::json BrowserSource::state() const {
    nlohmann::json error;
    if (m_error) {
        const bool taken = m_error->kind == platform::ListenError::Kind::address_in_use;
        error = {{"reason", taken ? "port-taken" : "failed"}, {"message", m_error->message}};
    }
    const bool has_token = !m_token.empty();
    return {{"enabled", m_enabled},
            {"port", m_port},
            {"token", has_token ? nlohmann::json(m_token) : nlohmann::json()},
            {"url", has_token ? nlohmann::json(source_url(m_port, m_token)) : nlohmann::json()},
            {"listening", m_server != nullptr},
            {"sources", m_sources},
            {"error", error}};
}

bool BrowserSource::listen(platform::App& app) {
    auto server = app.listen_loopback(m_port, *this);
    if (!server) {
        m_error = server.error();
        return false;
    }
    m_server = std::move(*server);
    m_error.reset();
    return true;
}

void BrowserSource::stop() {
    close_all();
    m_server.reset();
    m_wake_at.reset();
}

void BrowserSource::close_all() {
    if (m_server) {
        for (const auto& [id, connection] : m_connections) m_server->close(id);
    }
    m_connections.clear();
    if (m_sources > 0) {
        m_sources = 0;
        changed();
    }
}

void BrowserSource::broadcast(std::string_view event, const nlohmann::json& payload,
                              std::string_view text) {
    if (event == k_settings_event) {
        nlohmann::json settings = payload;
        // The pages broadcast the record without the service's token; a
        // source gets neither that nor its own.
        if (settings.is_object()) {
            settings["userToken"] = "";
            settings.erase("browserSourceToken");
        }
        m_settings_frame = event_frame(event, to_json_text(settings));
        send_to_sources(m_settings_frame);
        return;
    }
    if (event != "danmaku-message" && event != "danmaku-clear") return;
    if (m_sources == 0) return;
    send_to_sources(event_frame(event, text));
}

void BrowserSource::overlay_shown(bool shown) {
    if (shown == m_overlay_shown) return;
    m_overlay_shown = shown;
    send_to_sources(visibility_frame());
}

std::string BrowserSource::visibility_frame() const {
    return event_frame("overlay-visibility", m_overlay_shown ? R"({"visible":true})"
                                                             : R"({"visible":false})");
}

void BrowserSource::on_connected(ConnectionId id) {
    if (!m_server) return;
    // A crowd of connections that send nothing must not grow without end;
    // the sources already streaming are not among them and keep streaming.
    if (m_connections.size() - m_sources >= k_max_requests) {
        m_server->close(id);
        return;
    }
    m_connections[id].deadline = m_clock() + k_head_time;
    schedule();
}

void BrowserSource::on_received(ConnectionId id, std::string_view bytes) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    Connection& connection = found->second;
    if (connection.stage != Connection::Stage::reading) {
        connection.ignored += bytes.size();
        if (connection.ignored > k_max_ignored_bytes) drop(id);
        return;
    }
    switch (connection.reader.feed(bytes)) {
        case RequestReader::State::reading:
            return;
        case RequestReader::State::complete:
            route(id, connection);
            return;
        case RequestReader::State::malformed:
            start_reply(id, connection, status_reply(400));
            return;
        case RequestReader::State::too_large:
            start_reply(id, connection, status_reply(431));
            return;
    }
}

void BrowserSource::route(ConnectionId id, Connection& connection) {
    Route route = route_request(connection.reader.head(), {m_port, m_token}, m_pages);
    if (route.kind == Route::Kind::reply) {
        start_reply(id, connection, std::move(route.bytes));
    } else if (m_sources >= k_max_sources) {
        start_reply(id, connection, status_reply(503));
    } else {
        start_stream(id, connection);
    }
}

void BrowserSource::start_reply(ConnectionId id, Connection& connection, std::string bytes) {
    connection.stage = Connection::Stage::replying;
    connection.deadline = m_clock() + k_reply_time;
    send(id, connection, bytes);
    schedule();
}

void BrowserSource::start_stream(ConnectionId id, Connection& connection) {
    connection.stage = Connection::Stage::streaming;
    connection.reader = RequestReader();
    if (m_sources++ == 0) m_next_heartbeat = m_clock() + k_heartbeat_interval;
    // What the overlay shows now, so that a page that comes late, or back,
    // draws like the overlay from its first line on.
    if (send(id, connection, stream_opening() + visibility_frame() + m_settings_frame)) changed();
    schedule();
}

bool BrowserSource::send(ConnectionId id, Connection& connection, std::string_view bytes) {
    const bool waiting = !connection.queue.empty();
    connection.queue.append(bytes);
    if (!waiting && !flush(id, connection)) return false;
    if (connection.stage == Connection::Stage::streaming &&
        connection.queue.size() > k_max_queued_bytes) {
        // Behind by this much, it would only fall further behind, and hold
        // more of the program's memory the longer it stays.
        drop(id);
        return false;
    }
    return true;
}

bool BrowserSource::flush(ConnectionId id, Connection& connection) {
    if (!connection.queue.empty()) {
        const std::optional<std::size_t> taken = m_server->write(id, connection.queue);
        if (!taken) {
            drop(id);
            return false;
        }
        connection.queue.erase(0, *taken);
    }
    if (connection.queue.empty() && connection.stage == Connection::Stage::replying) {
        // Ended, not closed: a close with the request's rest unread would
        // reset the connection, and the reply could be lost with it.
        m_server->end(id);
        connection.stage = Connection::Stage::ending;
        connection.deadline = m_clock() + k_head_time;
    }
    return true;
}

void BrowserSource::send_to_sources(std::string_view bytes) {
    if (m_sources == 0) return;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        // send() may drop this connection, and only this one.
        const ConnectionId id = it->first;
        Connection& connection = it->second;
        ++it;
        if (connection.stage == Connection::Stage::streaming) send(id, connection, bytes);
    }
}

void BrowserSource::on_writable(ConnectionId id) {
    auto found = m_connections.find(id);
    if (found != m_connections.end()) flush(id, found->second);
}

void BrowserSource::on_disconnected(ConnectionId id) {
    forget(id);
}

void BrowserSource::drop(ConnectionId id) {
    m_server->close(id);
    forget(id);
}

void BrowserSource::forget(ConnectionId id) {
    auto found = m_connections.find(id);
    if (found == m_connections.end()) return;
    const bool source = found->second.stage == Connection::Stage::streaming;
    m_connections.erase(found);
    if (source) {
        --m_sources;
        changed();
    }
}

void BrowserSource::on_wakeup() {
    m_wake_at.reset();
    if (!m_server) return;
    const TimePoint now = m_clock();
    std::vector<ConnectionId> late;
    for (const auto& [id, connection] : m_connections) {
        if (connection.stage != Connection::Stage::streaming && connection.deadline <= now) {
            late.push_back(id);
        }
    }
    // A client that takes too long to ask, or to take its reply, holds a
    // place another one needs.
    for (ConnectionId id : late) drop(id);
    if (m_sources > 0 && now >= m_next_heartbeat) {
        send_to_sources(k_stream_heartbeat);
        m_next_heartbeat = now + k_heartbeat_interval;
    }
    schedule();
}

// One wake-up for the earliest deadline; a later one that is still pending
// is left alone, since its turn recomputes what comes next.
void BrowserSource::schedule() {
    if (!m_server) return;
    std::optional<TimePoint> next;
    for (const auto& [id, connection] : m_connections) {
        if (connection.stage == Connection::Stage::streaming) continue;
        if (!next || connection.deadline < *next) next = connection.deadline;
    }
    if (m_sources > 0 && (!next || m_next_heartbeat < *next)) next = m_next_heartbeat;
    if (!next || (m_wake_at && *m_wake_at <= *next)) return;
    m_wake_at = next;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*next - m_clock());
    m_server->wake_after(std::max(delay, std::chrono::milliseconds(0)));
}

void BrowserSource::changed() {
    if (m_changed && m_app != nullptr) m_changed(*m_app);
}

}  // namespace murra
