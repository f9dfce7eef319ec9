#pragma once

#include <string_view>

#include "error.h"
#include "platform/app.h"
#include "platform/tray.h"

namespace murra {

inline constexpr std::string_view k_tray_tooltip = "MURRA Danmaku";

// Builds the tray icon in the order the start-up hook relies on: the items
// "open" and "quit", the menu, the default window icon (its absence fails
// with "missing app icon"), then the icon itself. The first failure ends it.
Result<> install_tray(platform::App& app);

// "open" shows the control window, "quit" ends the process with code 0;
// other ids do nothing. A failure to show is dropped.
void handle_tray_menu_event(platform::App& app, std::string_view id);

// Only a left-button click in the released state shows the control window.
void handle_tray_event(platform::TrayIcon& tray, const platform::TrayEvent& event);

}  // namespace murra
