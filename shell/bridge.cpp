#include "bridge.h"

#include "access_rules.h"
#include "browser_source_commands.h"
#include "commands.h"
#include "config.h"
#include "window_set.h"

namespace murra {
namespace {

using platform::Answer;

const nlohmann::json* member(const nlohmann::json& args, const char* name) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

// The text member `name` of args, or nothing when it is missing or not text.
std::optional<std::string> text_member(const nlohmann::json& args, const char* name) {
    const nlohmann::json* value = member(args, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::unexpected<std::string> bad_argument(std::string_view facility, std::string_view what) {
    return std::unexpected(std::string(facility) + ": " + std::string(what));
}

nlohmann::json payload_of(const nlohmann::json& args) {
    const nlohmann::json* payload = member(args, "payload");
    return payload == nullptr ? nlohmann::json() : *payload;
}

}  // namespace

std::string to_json_text(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Bridge::Bridge()
    : m_source([this](platform::App& app) {
          emit_to(app, k_main_label, "browser-source-changed", m_source.state());
      }),
      m_speech([this](platform::App& app, platform::UtteranceId id, bool completed) {
          // The control page keeps the queue and sends the next utterance.
          emit_to(app, k_main_label, "speech-ended", {{"id", id}, {"completed", completed}});
      }) {}

Answer Bridge::handle_call(platform::App& app, const platform::PageCall& call) {
    if (is_native_command(call.command)) {
        // Only our own pages may drive the windows; a document from anywhere
        // else that reached a web view must not quit or move the program.
        if (call.origin != k_app_origin) return std::unexpected(refusal_text(call.command));
        if (auto answered = dispatch_command(app, call.command, call.label, m_choices)) {
            // The sources show what the overlay window shows.
            if (*answered && call.command == "show_danmaku_overlay") m_source.overlay_shown(true);
            if (*answered && call.command == "hide_danmaku_overlay") m_source.overlay_shown(false);
            return *answered;
        }
        if (auto answered = dispatch_desktop_command(app, m_choices, call.command, call.args)) {
            return *answered;
        }
        if (auto answered =
                dispatch_browser_source_command(app, m_source, call.command, call.args)) {
            return *answered;
        }
        if (auto answered = m_speech.dispatch(app, call.command, call.args)) return *answered;
    }
    if (call.command.find('.') != std::string_view::npos) {
        if (!check_access(call.command, call.label, call.origin)) {
            return std::unexpected(refusal_text(call.command));
        }
        return run_facility(app, call);
    }
    return std::unexpected("unknown command: " + std::string(call.command));
}

Answer Bridge::run_facility(platform::App& app, const platform::PageCall& call) {
    const std::string_view name = call.command;
    const nlohmann::json& args = call.args;
    const AppConfig& config = app.config();

    if (name == "event.listen") return listen(call.label, args);
    if (name == "event.unlisten") return unlisten(call.label, args);
    if (name == "event.emit") {
        auto event = text_member(args, "event");
        if (!event || event->empty()) return bad_argument(name, "event must be a non-empty text");
        emit(app, *event, payload_of(args));
        return nullptr;
    }
    if (name == "event.emit_to") {
        auto target = text_member(args, "target");
        auto event = text_member(args, "event");
        if (!target) return bad_argument(name, "target must be a window label");
        if (!event || event->empty()) return bad_argument(name, "event must be a non-empty text");
        emit_to(app, *target, *event, payload_of(args));
        return nullptr;
    }
    if (name == "window.set_title") {
        auto title = text_member(args, "title");
        if (!title) return bad_argument(name, "title must be a text");
        platform::Window* window = app.get_window(call.label);
        if (window == nullptr) return bad_argument(name, "the calling window is not open");
        auto set = window->set_title(*title);
        if (!set) return std::unexpected(set.error().message);
        return nullptr;
    }
    if (name == "app.name") return config.product_name;
    if (name == "app.version" || name == "app.shell_version") return config.version;
    if (name == "app.identifier") return config.identifier;
    if (name == "app.bundle_type") return nullptr;  // not installed from a package
    return std::unexpected("Command " + std::string(name) + " is not available in this shell");
}

Answer Bridge::listen(std::string_view label, const nlohmann::json& args) {
    auto event = text_member(args, "event");
    if (!event || event->empty())
        return bad_argument("event.listen", "event must be a non-empty text");
    std::int64_t id = m_next_listener_id++;
    auto page = m_listeners.find(label);
    if (page == m_listeners.end())
        page = m_listeners.emplace(std::string(label), EventListeners{}).first;
    page->second[*event].insert(id);
    return id;
}

Answer Bridge::unlisten(std::string_view label, const nlohmann::json& args) {
    auto event = text_member(args, "event");
    const nlohmann::json* id = member(args, "id");
    if (!event || id == nullptr || !id->is_number_integer()) {
        return bad_argument("event.unlisten", "event and id are required");
    }
    auto page = m_listeners.find(label);
    if (page != m_listeners.end()) {
        auto listeners = page->second.find(*event);
        if (listeners != page->second.end()) {
            listeners->second.erase(id->get<std::int64_t>());
            if (listeners->second.empty()) page->second.erase(listeners);
        }
    }
    return nullptr;
}

void Bridge::page_committed(std::string_view label) {
    auto page = m_listeners.find(label);
    if (page != m_listeners.end()) m_listeners.erase(page);
}

void Bridge::emit(platform::App& app, std::string_view event, const nlohmann::json& payload) {
    const std::string text = to_json_text(payload);
    for (const auto& [label, events] : m_listeners) {
        if (events.contains(event)) app.deliver(label, event, text);
    }
    m_source.broadcast(event, payload, text);
}

void Bridge::monitors_changed(platform::App& app) {
    platform::Window* overlay = app.get_window(k_overlay_label);
    if (overlay != nullptr && m_choices.overlay_monitor) {
        // No page is waiting on this; the next change or showing tries again.
        (void)place_overlay(app, *overlay, m_choices);
    }
    emit_to(app, k_main_label, "monitors-changed", monitors_json(app));
}

void Bridge::emit_to(platform::App& app, std::string_view label, std::string_view event,
                     const nlohmann::json& payload) {
    auto page = m_listeners.find(label);
    if (page == m_listeners.end() || !page->second.contains(event)) return;
    app.deliver(label, event, to_json_text(payload));
}

}  // namespace murra
