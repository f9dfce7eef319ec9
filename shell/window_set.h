#pragma once

#include <string_view>

#include "error.h"
#include "platform/app.h"
#include "platform/window.h"

namespace murra {

inline constexpr std::string_view k_main_label = "main";
inline constexpr std::string_view k_overlay_label = "danmaku";

platform::WindowOptions main_window_options();
platform::WindowOptions overlay_window_options();

// The control window, looked up by label or built hidden on index.html with
// its procedure hook. An existing window is returned untouched.
Result<platform::Window*> ensure_main_window(platform::App& app);

// The overlay window, looked up by label or built hidden and maximized.
Result<platform::Window*> ensure_overlay_window(platform::App& app);

// Turns a close request of the control window into hiding it; the request is
// cancelled so the window is never destroyed. Other events are ignored.
void handle_main_close_request(platform::App& app, platform::WindowEvent& event);

}  // namespace murra
