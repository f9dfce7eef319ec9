#include "desktop_commands.h"

#include <algorithm>

#include "window_set.h"

namespace murra {
namespace {

using platform::Answer;
using platform::HotkeyAction;

constexpr auto k_actions = platform::k_hotkey_actions;
constexpr std::size_t k_count = platform::k_hotkey_action_count;

std::size_t slot(HotkeyAction action) {
    return static_cast<std::size_t>(action);
}

Answer answer(const Result<>& result) {
    if (!result) return std::unexpected(result.error().message);
    return nullptr;
}

std::unexpected<std::string> bad_argument(std::string_view command, std::string_view what) {
    return std::unexpected(std::string(command) + ": " + std::string(what));
}

// A member the page left out reads as null: JSON drops what a script set to
// undefined, and both mean "nothing" to the page.
const nlohmann::json& member(const nlohmann::json& args, const std::string& name) {
    static const nlohmann::json k_nothing;
    if (!args.is_object()) return k_nothing;
    auto it = args.find(name);
    return it == args.end() ? k_nothing : *it;
}

Answer set_overlay_monitor(platform::App& app, DesktopChoices& choices,
                           const nlohmann::json& args) {
    const nlohmann::json& monitor = member(args, "monitor");
    const bool was_chosen = choices.overlay_monitor.has_value();
    if (monitor.is_null()) {
        choices.overlay_monitor.reset();
    } else if (monitor.is_string() && !monitor.get_ref<const std::string&>().empty()) {
        // An id that is not plugged in now is kept: it is the monitor the
        // overlay goes back to when it returns.
        choices.overlay_monitor = monitor.get<std::string>();
    } else {
        return bad_argument("set_overlay_monitor", "monitor must be a monitor id or null");
    }
    platform::Window* overlay = app.get_window(k_overlay_label);
    if (overlay == nullptr) return nullptr;
    if (!choices.overlay_monitor && was_chosen) {
        // Back to where an overlay opens when nobody chose: the primary
        // monitor, rather than staying on the one just given up.
        std::vector<platform::Monitor> monitors = app.monitors();
        auto primary = std::ranges::find(monitors, true, &platform::Monitor::primary);
        if (primary != monitors.end()) {
            if (auto moved = overlay->move_to_monitor(*primary); !moved) return answer(moved);
        }
    }
    return answer(place_overlay(app, *overlay, choices));
}

nlohmann::json hotkey_outcome(const std::optional<platform::HotkeyError>& error) {
    if (!error) return nullptr;
    const bool taken = error->kind == platform::HotkeyError::Kind::taken;
    return {{"reason", taken ? "taken" : "failed"}, {"message", error->message}};
}

using Hotkeys = std::array<std::optional<platform::Hotkey>, k_count>;

// The combinations the page asks for, checked whole before anything is grabbed.
std::expected<Hotkeys, std::string> read_hotkeys(const nlohmann::json& args) {
    constexpr std::string_view command = "set_hotkeys";
    Hotkeys wanted;
    for (HotkeyAction action : k_actions) {
        const std::string name(platform::hotkey_action_name(action));
        const nlohmann::json& text = member(args, name);
        if (text.is_null()) continue;
        if (text.is_string())
            wanted[slot(action)] = platform::parse_hotkey(text.get<std::string>());
        if (!wanted[slot(action)]) {
            return bad_argument(command,
                                name + " must be a key combination such as Ctrl+Alt+D, or null");
        }
    }
    for (std::size_t i = 0; i < k_count; ++i) {
        for (std::size_t j = i + 1; j < k_count; ++j) {
            if (!wanted[i] || wanted[i] != wanted[j]) continue;
            return bad_argument(command,
                                std::string(platform::hotkey_action_name(k_actions[i])) + " and " +
                                    std::string(platform::hotkey_action_name(k_actions[j])) +
                                    " must be different combinations");
        }
    }
    return wanted;
}

// Makes each action hold what is wanted, touching only what changes, so that
// saving the same settings again grabs nothing anew.
using HotkeyErrors = std::array<std::optional<platform::HotkeyError>, k_count>;

HotkeyErrors grab_hotkeys(platform::App& app, Hotkeys& held, const Hotkeys& wanted) {
    HotkeyErrors errors;
    // Everything that changes is released before anything is grabbed: two
    // actions trading their combinations would otherwise each ask for one the
    // other still holds, which the desktop reports as taken.
    for (HotkeyAction action : k_actions) {
        const std::size_t i = slot(action);
        if (!held[i] || held[i] == wanted[i]) continue;
        auto released = app.set_hotkey(action, std::nullopt);
        held[i].reset();
        if (!released) errors[i] = released.error();
    }
    for (HotkeyAction action : k_actions) {
        const std::size_t i = slot(action);
        // An action that holds nothing is asked again, so a combination that
        // another program has let go since is taken up at the next save.
        if (!wanted[i] || held[i] || errors[i]) continue;
        auto grabbed = app.set_hotkey(action, wanted[i]);
        if (grabbed) {
            held[i] = wanted[i];
        } else {
            errors[i] = grabbed.error();
        }
    }
    return errors;
}

Answer set_hotkeys(platform::App& app, DesktopChoices& choices, const nlohmann::json& args) {
    auto wanted = read_hotkeys(args);
    if (!wanted) return std::unexpected(wanted.error());
    const auto errors = grab_hotkeys(app, choices.hotkeys, *wanted);
    nlohmann::json outcome = nlohmann::json::object();
    for (HotkeyAction action : k_actions) {
        outcome[std::string(platform::hotkey_action_name(action))] =
            hotkey_outcome(errors[slot(action)]);
    }
    return outcome;
}

Answer get_hotkey_reach(platform::App& app) {
    return hotkey_reach_json(app);
}

Answer get_capture_exclusion(platform::App& app) {
    const platform::CaptureExclusion capture = app.capture_exclusion();
    return nlohmann::json{
        {"supported", capture.supported},
        {"reason", capture.supported ? nlohmann::json() : nlohmann::json(capture.reason)}};
}

Answer set_overlay_capture_hidden(platform::App& app, DesktopChoices& choices,
                                  const nlohmann::json& args) {
    const nlohmann::json& hidden = member(args, "hidden");
    if (!hidden.is_boolean()) {
        return bad_argument("set_overlay_capture_hidden", "hidden must be true or false");
    }
    const platform::CaptureExclusion capture = app.capture_exclusion();
    if (!capture.supported) {
        if (hidden.get<bool>()) return std::unexpected(capture.reason);
        choices.overlay_capture_hidden = false;
        return nullptr;
    }
    choices.overlay_capture_hidden = hidden.get<bool>();
    platform::Window* overlay = app.get_window(k_overlay_label);
    if (overlay == nullptr) return nullptr;
    return answer(overlay->set_capture_excluded(choices.overlay_capture_hidden));
}

Answer get_autostart(platform::App& app) {
    auto enabled = app.autostart_enabled();
    if (!enabled) return std::unexpected(enabled.error().message);
    return *enabled;
}

Answer set_autostart(platform::App& app, const nlohmann::json& args) {
    const nlohmann::json& enabled = member(args, "enabled");
    if (!enabled.is_boolean())
        return bad_argument("set_autostart", "enabled must be true or false");
    return answer(app.set_autostart(enabled.get<bool>()));
}

Answer list_font_families(platform::App& app) {
    auto families = app.font_families();
    if (!families) return std::unexpected(families.error().message);
    // A family is listed once for each of its styles or character sets; an
    // empty name is nothing the page could offer.
    std::erase(*families, std::string());
    std::ranges::sort(*families);
    const auto repeated = std::ranges::unique(*families);
    families->erase(repeated.begin(), repeated.end());
    return nlohmann::json(*families);
}

}  // namespace

std::optional<platform::Answer> dispatch_desktop_command(platform::App& app,
                                                         DesktopChoices& choices,
                                                         std::string_view name,
                                                         const nlohmann::json& args) {
    if (name == "list_monitors") return monitors_json(app);
    if (name == "set_overlay_monitor") return set_overlay_monitor(app, choices, args);
    if (name == "set_hotkeys") return set_hotkeys(app, choices, args);
    if (name == "get_hotkey_reach") return get_hotkey_reach(app);
    if (name == "get_capture_exclusion") return get_capture_exclusion(app);
    if (name == "set_overlay_capture_hidden") return set_overlay_capture_hidden(app, choices, args);
    if (name == "get_autostart") return get_autostart(app);
    if (name == "set_autostart") return set_autostart(app, args);
    if (name == "started_at_login") return nlohmann::json(app.started_at_login());
    if (name == "get_log_folder") {
        const std::optional<std::string> folder = app.log_folder();
        return folder ? nlohmann::json(*folder) : nlohmann::json();
    }
    if (name == "open_log_folder") return answer(app.open_log_folder());
    if (name == "list_font_families") return list_font_families(app);
    return std::nullopt;
}

std::optional<platform::Monitor> overlay_monitor(platform::App& app,
                                                 const DesktopChoices& choices) {
    if (!choices.overlay_monitor) return std::nullopt;
    std::vector<platform::Monitor> monitors = app.monitors();
    auto chosen = std::ranges::find(monitors, *choices.overlay_monitor, &platform::Monitor::id);
    if (chosen == monitors.end())
        chosen = std::ranges::find(monitors, true, &platform::Monitor::primary);
    if (chosen == monitors.end()) chosen = monitors.begin();
    if (chosen == monitors.end()) return std::nullopt;
    return *chosen;
}

Result<> place_overlay(platform::App& app, platform::Window& overlay,
                       const DesktopChoices& choices) {
    Result<> moved;
    if (auto monitor = overlay_monitor(app, choices)) moved = overlay.move_to_monitor(*monitor);
    // optional: an overlay that cannot maximize still shows, wherever it is
    (void)overlay.maximize();
    return moved;
}

nlohmann::json hotkey_reach_json(platform::App& app) {
    const platform::HotkeyReach reach = app.hotkey_reach();
    return {{"global", reach.global},
            {"reason", reach.global ? nlohmann::json() : nlohmann::json(reach.reason)}};
}

nlohmann::json monitors_json(platform::App& app) {
    nlohmann::json list = nlohmann::json::array();
    for (const platform::Monitor& monitor : app.monitors()) {
        list.push_back({{"id", monitor.id},
                        {"name", monitor.name},
                        {"x", monitor.x},
                        {"y", monitor.y},
                        {"width", monitor.width},
                        {"height", monitor.height},
                        {"primary", monitor.primary}});
    }
    return list;
}

}  // namespace murra
