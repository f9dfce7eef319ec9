#include "tray.h"

#include <utility>
#include <vector>

#include "commands.h"

namespace murra {

Result<> install_tray(platform::App& app) {
    auto open = app.create_menu_item("open", "打开", true, std::nullopt);
    if (!open) return std::unexpected(open.error());
    auto quit = app.create_menu_item("quit", "退出", true, std::nullopt);
    if (!quit) return std::unexpected(quit.error());

    std::vector<platform::MenuItem> items;
    items.push_back(std::move(*open));
    items.push_back(std::move(*quit));
    auto menu = app.create_menu(std::move(items));
    if (!menu) return std::unexpected(menu.error());

    const std::optional<Icon>& icon = app.config().default_window_icon;
    if (!icon) return fail("missing app icon");

    auto tray = app.build_tray({
        .icon = *icon,
        .tooltip = std::string(k_tray_tooltip),
        .menu = std::move(*menu),
        .menu_on_left_click = false,
        .on_menu_event = handle_tray_menu_event,
        .on_tray_event = handle_tray_event,
    });
    if (!tray) return std::unexpected(tray.error());
    return {};
}

void handle_tray_menu_event(platform::App& app, std::string_view id) {
    if (id == "open") {
        (void)show_main_window(app);
    } else if (id == "quit") {
        app.exit_process(0);
    }
}

void handle_tray_event(platform::TrayIcon& tray, const platform::TrayEvent& event) {
    using platform::TrayEvent;
    if (event.kind == TrayEvent::Kind::click && event.button == platform::MouseButton::left &&
        event.state == platform::ButtonState::up) {
        (void)show_main_window(tray.app());
    }
}

}  // namespace murra
