#include "window_set.h"

#include <string>

#include "release_bands.h"

namespace murra {

platform::WindowOptions main_window_options() {
    return {
        .label = std::string(k_main_label),
        .page = "index.html",
        .title = "MURRA Danmaku",
        .inner_size = {660, 600},
        .min_inner_size = platform::Size{520, 520},
        .maximized = false,
        .visible = false,
        .resizable = true,
        .decorations = false,
        .transparent = true,
        .shadow = false,
        .always_on_top = false,
        .always_on_bottom = false,
        .skip_taskbar = false,
        .focus = true,
    };
}

platform::WindowOptions overlay_window_options() {
    return {
        .label = std::string(k_overlay_label),
        .page = "danmaku.html",
        .title = "MURRA Danmaku Overlay",
        .inner_size = {1280, 720},
        .min_inner_size = std::nullopt,
        .maximized = true,
        .visible = false,
        .resizable = true,
        .decorations = false,
        .transparent = true,
        .shadow = std::nullopt,
        .always_on_top = true,
        .always_on_bottom = false,
        .skip_taskbar = true,
        // The overlay sits over games and meetings: taking the focus would
        // steal keystrokes from them.
        .focus = false,
    };
}

Result<platform::Window*> ensure_main_window(platform::App& app) {
    if (platform::Window* existing = app.get_window(k_main_label)) return existing;
    auto built = app.build_window(main_window_options());
    if (!built) return built;
    install_main_wndproc(**built);
    return built;
}

Result<platform::Window*> ensure_overlay_window(platform::App& app) {
    if (platform::Window* existing = app.get_window(k_overlay_label)) return existing;
    return app.build_window(overlay_window_options());
}

void handle_main_close_request(platform::App& app, platform::WindowEvent& event) {
    if (event.kind() != platform::WindowEvent::Kind::close_requested) return;
    event.prevent_close();
    if (platform::Window* window = app.get_window(k_main_label)) {
        (void)window->hide();  // a failure leaves the request cancelled all the same
    }
}

}  // namespace murra
