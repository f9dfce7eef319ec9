#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "tray.h"
#include "window.h"

namespace murra {
struct AppConfig;
}

namespace murra::platform {

// The application handle: the platform's registry of open windows and the
// process-wide operations. Lives for the whole process; main thread only.
class App {
  public:
    virtual ~App() = default;

    virtual const AppConfig& config() const = 0;
    // The open window with this label, or nullptr. Valid for the current call only.
    virtual Window* get_window(std::string_view label) = 0;
    // Builds a window and its web view on the page. Fails with the platform's text.
    virtual Result<Window*> build_window(const WindowOptions& options) = 0;
    // The title of the window that has the input focus on the desktop (any
    // program's), or empty when there is none or it has no title.
    virtual std::string foreground_window_title() = 0;
    // Calls window.__murraDeliver(event, payload) in the web view of `label`,
    // once its page has committed. `payload_json` must be JSON text.
    virtual void deliver(std::string_view label, std::string_view event,
                         std::string_view payload_json) = 0;
    // A tray menu entry. Fails on an empty id or a shortcut the platform
    // cannot read.
    virtual Result<MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                              std::optional<std::string> accelerator) = 0;
    // A tray menu of these items, in this order. Fails on a repeated id.
    virtual Result<Menu> create_menu(std::vector<MenuItem> items) = 0;
    // Puts the icon in the notification area until the process ends. The
    // platform owns it; the pointer is only good for the current call.
    virtual Result<TrayIcon*> build_tray(TrayOptions options) = 0;
    // Ends the process at once: no window is closed and nothing is flushed
    // but the standard streams.
    [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace murra::platform
