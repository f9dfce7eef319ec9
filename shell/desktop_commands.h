#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "error.h"
#include "platform/app.h"
#include "platform/shell.h"

namespace murra {

// What the control page chose about the desktop for this run. Nothing of it
// is stored: the page applies its settings again at every start.
struct DesktopChoices {
    // The id of the monitor the overlay covers; nothing: wherever it opens.
    std::optional<std::string> overlay_monitor;
    bool overlay_capture_hidden = false;
    // What each action holds now, indexed by HotkeyAction.
    std::array<std::optional<platform::Hotkey>, platform::k_hotkey_action_count> hotkeys;
};

// Runs the native command `name` that drives the desktop (monitors, global
// shortcuts, capture exclusion, the login entry, the log folder, the font
// families) with the page's arguments.
// Gives nothing when `name` is none of them (matched byte for byte).
std::optional<platform::Answer> dispatch_desktop_command(platform::App& app,
                                                         DesktopChoices& choices,
                                                         std::string_view name,
                                                         const nlohmann::json& args);

// The monitor the overlay belongs on: the chosen one while it is plugged in,
// else the primary one; nothing when no monitor was chosen (or none is left).
std::optional<platform::Monitor> overlay_monitor(platform::App& app, const DesktopChoices& choices);

// Moves the overlay onto its monitor and maximizes it there (that failure
// ignored, as when it is shown). A window with no chosen monitor is only
// maximized. Fails with the platform's text when the move fails.
Result<> place_overlay(platform::App& app, platform::Window& overlay,
                       const DesktopChoices& choices);

// The monitors as list_monitors answers them.
nlohmann::json monitors_json(platform::App& app);
// Where the shortcuts act, as get_hotkey_reach answers it:
// {"global": bool, "reason": null or the platform's text}.
nlohmann::json hotkey_reach_json(platform::App& app);

}  // namespace murra
