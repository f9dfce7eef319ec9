#include "access_rules.h"

#include <algorithm>

namespace murra {
namespace {

constexpr std::string_view k_native_commands[] = {
    "exit_app",
    "show_main_window",
    "hide_main_window",
    "start_window_drag",
    "show_danmaku_overlay",
    "hide_danmaku_overlay",
    "foreground_window_title",
    "set_overlay_click_through",
    "list_monitors",
    "set_overlay_monitor",
    "set_hotkeys",
    "get_hotkey_reach",
    "get_capture_exclusion",
    "set_overlay_capture_hidden",
    "get_autostart",
    "set_autostart",
    "started_at_login",
    "get_log_folder",
    "open_log_folder",
    "list_font_families",
    "set_browser_source",
    "regenerate_browser_source_link",
    "get_browser_source",
    "list_voices",
    "speak",
    "stop_speaking",
};

// Everything a page of either window may ask of the shell's own facilities.
// What is not listed here (showing, hiding, focusing, moving, resizing or
// dragging a window, click-through, creating windows or web views) is refused:
// pages reach those only through the native commands.
constexpr std::string_view k_granted[] = {
    // application information
    "app.name",
    "app.version",
    "app.identifier",
    "app.shell_version",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    // events
    "event.emit",
    "event.emit_to",
    "event.listen",
    "event.unlisten",
    // images
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // menus
    "menu.new",
    "menu.create_default",
    "menu.get",
    "menu.items",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.is_checked",
    "menu.set_checked",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.text",
    "menu.set_text",
    "menu.set_icon",
    "menu.set_accelerator",
    "menu.popup",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_nsapp",
    "menu.set_as_help_menu_for_nsapp",
    // paths
    "path.resolve_directory",
    "path.resolve",
    "path.join",
    "path.normalize",
    "path.dirname",
    "path.extname",
    "path.basename",
    "path.is_absolute",
    // resources
    "resources.close",
    // tray
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_icon_as_template",
    "tray.set_menu",
    "tray.set_show_menu_on_left_click",
    "tray.set_temp_dir_path",
    "tray.set_title",
    "tray.set_tooltip",
    "tray.set_visible",
    // web views
    "webview.get_all_webviews",
    "webview.position",
    "webview.size",
    "webview.internal_toggle_devtools",
    // windows
    "window.get_all_windows",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.scale_factor",
    "window.title",
    "window.theme",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.is_always_on_top",
    "window.current_monitor",
    "window.primary_monitor",
    "window.available_monitors",
    "window.monitor_from_point",
    "window.cursor_position",
    "window.set_title",
    "window.toggle_maximize",
    "window.minimize",
    "window.close",
};

constexpr std::string_view k_window_labels[] = {"main", "danmaku"};

template <std::size_t N>
bool contains(const std::string_view (&list)[N], std::string_view name) {
    return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

bool is_native_command(std::string_view name) {
    return contains(k_native_commands, name);
}

bool is_granted(std::string_view facility) {
    return contains(k_granted, facility);
}

bool check_access(std::string_view facility, std::string_view label, std::string_view origin) {
    if (is_native_command(facility)) return true;
    return is_granted(facility) && contains(k_window_labels, label) && origin == k_app_origin;
}

std::string refusal_text(std::string_view facility) {
    return "Command " + std::string(facility) + " not allowed by ACL";
}

}  // namespace murra
