#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "../error.h"
#include "desktop.h"
#include "loopback.h"
#include "speech.h"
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
    // The monitors plugged in now, the primary one first.
    virtual std::vector<Monitor> monitors() = 0;
    // Makes `hotkey` trigger `action` from anywhere on the desktop, replacing
    // (and releasing) what the action held before; nothing only releases it.
    // When the new combination cannot be had, the action holds nothing.
    // Grabs end with the process.
    virtual std::expected<void, HotkeyError> set_hotkey(HotkeyAction action,
                                                         const std::optional<Hotkey>& hotkey) = 0;
    // Where the combinations of set_hotkey act; it may change while the
    // program runs (ShellDescription::on_hotkey_reach_changed).
    virtual HotkeyReach hotkey_reach() = 0;
    virtual CaptureExclusion capture_exclusion() = 0;
    // Whether the user's login starts this program (the entry that
    // set_autostart writes is there and names this executable).
    virtual Result<bool> autostart_enabled() = 0;
    // Adds the login entry, which starts this executable with
    // k_autostart_argument, or removes exactly that entry.
    virtual Result<> set_autostart(bool enabled) = 0;
    // Whether this process was started with k_autostart_argument.
    virtual bool started_at_login() = 0;
    // The folder of the program's log file (UTF-8), or nothing on a platform
    // that writes no log file.
    virtual std::optional<std::string> log_folder() = 0;
    // Shows the log folder in the desktop's file manager. Fails with the
    // reason, and where there is no log folder.
    virtual Result<> open_log_folder() = 0;
    // The installed font families that can show Chinese, each by one of its
    // names (UTF-8), in no particular order and maybe repeated. Fails with
    // the platform's text.
    virtual Result<std::vector<std::string>> font_families() = 0;
    // Listens on 127.0.0.1:port, and on [::1]:port as well where that is
    // free; never on another address. `events` must outlive the server.
    virtual std::expected<std::unique_ptr<LoopbackServer>, ListenError> listen_loopback(
        std::uint16_t port, ConnectionEvents& events) = 0;
    // Loads the platform's text to speech. Nothing of it is loaded before;
    // `events` must outlive the engine. Destroying the engine silences it and
    // reports nothing more.
    virtual std::expected<std::unique_ptr<SpeechEngine>, SpeechError> open_speech(
        SpeechEvents& events) = 0;
    // Fills `bytes` from the system's secure random source. Fails with the
    // platform's text.
    virtual Result<> secure_random(std::span<std::uint8_t> bytes) = 0;
    // Ends the process at once: no window is closed and nothing is flushed
    // but the standard streams.
    [[noreturn]] virtual void exit_process(int code) = 0;
};

}  // namespace murra::platform
