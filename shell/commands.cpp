#include "commands.h"

#include <nlohmann/json.hpp>

#include "desktop_commands.h"
#include "release_bands.h"
#include "window_set.h"

namespace murra {
namespace {

using platform::Answer;

Answer answer(const Result<>& result) {
    if (!result) return std::unexpected(result.error().message);
    return nullptr;
}

Answer hide_if_open(platform::App& app, std::string_view label) {
    platform::Window* window = app.get_window(label);
    if (window == nullptr) return nullptr;
    return answer(window->hide());
}

Result<> show_danmaku_overlay(platform::App& app, const DesktopChoices& choices) {
    auto overlay = ensure_overlay_window(app);
    if (!overlay) return std::unexpected(overlay.error());
    if (auto ignored = (*overlay)->set_ignore_cursor_events(true); !ignored) return ignored;
    // Optional like maximizing: an overlay that cannot leave captures or move
    // still shows. The page already heard of a failure when it made the choice.
    if (choices.overlay_capture_hidden) (void)(*overlay)->set_capture_excluded(true);
    (void)place_overlay(app, **overlay, choices);
    return (*overlay)->show();
}

enum class Command {
    exit_app,
    show_main_window,
    hide_main_window,
    start_window_drag,
    show_danmaku_overlay,
    hide_danmaku_overlay,
    foreground_window_title,
    set_overlay_click_through,
};

// Names are screened by length first; only lengths that have a command are
// compared, byte for byte.
std::optional<Command> match(std::string_view name) {
    switch (name.size()) {
        case 8:
            if (name == "exit_app") return Command::exit_app;
            break;
        case 16:
            if (name == "show_main_window") return Command::show_main_window;
            if (name == "hide_main_window") return Command::hide_main_window;
            break;
        case 17:
            if (name == "start_window_drag") return Command::start_window_drag;
            break;
        case 20:
            if (name == "show_danmaku_overlay") return Command::show_danmaku_overlay;
            if (name == "hide_danmaku_overlay") return Command::hide_danmaku_overlay;
            break;
        case 23:
            if (name == "foreground_window_title") return Command::foreground_window_title;
            break;
        case 25:
            if (name == "set_overlay_click_through") return Command::set_overlay_click_through;
            break;
        default:
            break;
    }
    return std::nullopt;
}

}  // namespace

Result<> show_main_window(platform::App& app) {
    auto window = ensure_main_window(app);
    if (!window) return std::unexpected(window.error());
    install_main_wndproc(**window);
    if (auto shown = (*window)->show(); !shown) return shown;
    (void)(*window)->unminimize();  // optional: a window that stays minimized is still shown
    return (*window)->set_focus();
}

std::optional<Answer> dispatch_command(platform::App& app, std::string_view name,
                                       std::string_view caller_label,
                                       const DesktopChoices& choices) {
    std::optional<Command> command = match(name);
    if (!command) return std::nullopt;
    if (*command == Command::exit_app) app.exit_process(0);  // never answers

    platform::Window* caller = nullptr;
    if (*command == Command::start_window_drag || *command == Command::set_overlay_click_through) {
        caller = app.get_window(caller_label);
        if (caller == nullptr) {
            return std::unexpected("the calling page is not hosted in a window of this program");
        }
    }

    switch (*command) {
        case Command::exit_app:
            break;
        case Command::show_main_window:
            return answer(show_main_window(app));
        case Command::hide_main_window:
            return hide_if_open(app, k_main_label);
        case Command::start_window_drag:
            return answer(caller->start_dragging());
        case Command::show_danmaku_overlay:
            return answer(show_danmaku_overlay(app, choices));
        case Command::hide_danmaku_overlay:
            return hide_if_open(app, k_overlay_label);
        case Command::foreground_window_title:
            return nlohmann::json(app.foreground_window_title());
        case Command::set_overlay_click_through:
            return answer(caller->set_ignore_cursor_events(true));
    }
    return std::nullopt;
}

}  // namespace murra
