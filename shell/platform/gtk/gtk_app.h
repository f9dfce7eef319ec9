#pragma once

#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../config.h"
#include "../../single_instance.h"
#include "../shell.h"
#include "gtk_app_uri.h"
#include "handles.h"

namespace murra::gtk {

class CaretRest;
class GlobalKeys;
class GtkWindowImpl;
class GtkTray;
class InstanceServer;
class MonitorWatch;
class PortalShortcuts;

// Why an X11 desktop cannot keep the overlay out of captures: any client may
// read any window's pixels, and no protocol lets a window refuse.
inline constexpr std::string_view k_capture_unsupported =
    "X11 桌面无法把窗口排除在截图、录屏和屏幕共享之外";

// Where the X11 key grabs act in a Wayland session without the desktop
// portal's global shortcuts: Xwayland sees only keys meant for its windows.
inline constexpr std::string_view k_wayland_hotkeys =
    "在 Wayland 会话中，快捷键只在 X11 窗口获得焦点时有效（经 Xwayland 运行的游戏通常是）";

// The GTK application handle: owns the web context and every open window.
// One per process, alive until the process ends; main thread only.
class Backend final : public platform::App {
  public:
    Backend(platform::ShellDescription description, const Configuration& configuration);
    ~Backend() override;

    // Opens the display, builds the shared web context and makes the
    // single-instance check (a later start ends inside it).
    Result<> init();
    int run();

    const AppConfig& config() const override { return m_configuration.app; }
    platform::Window* get_window(std::string_view label) override;
    Result<platform::Window*> build_window(const platform::WindowOptions& options) override;
    std::string foreground_window_title() override;
    void deliver(std::string_view label, std::string_view event,
                 std::string_view payload_json) override;
    Result<platform::MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                                std::optional<std::string> accelerator) override;
    Result<platform::Menu> create_menu(std::vector<platform::MenuItem> items) override;
    Result<platform::TrayIcon*> build_tray(platform::TrayOptions options) override;
    std::vector<platform::Monitor> monitors() override;
    std::expected<void, platform::HotkeyError> set_hotkey(
        platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) override;
    platform::HotkeyReach hotkey_reach() override;
    platform::CaptureExclusion capture_exclusion() override;
    Result<bool> autostart_enabled() override;
    Result<> set_autostart(bool enabled) override;
    bool started_at_login() override { return m_started_at_login; }
    // Standard error goes to the terminal or the session's journal here:
    // there is no log file of the program's own.
    std::optional<std::string> log_folder() override { return std::nullopt; }
    Result<> open_log_folder() override { return fail("this desktop keeps no log file"); }
    Result<std::vector<std::string>> font_families() override;
    // GIO's sockets on the main loop.
    std::expected<std::unique_ptr<platform::LoopbackServer>, platform::ListenError>
    listen_loopback(std::uint16_t port, platform::ConnectionEvents& events) override;
    // speech-dispatcher, its client library loaded here and not before.
    std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError> open_speech(
        platform::SpeechEvents& events) override;
    Result<> secure_random(std::span<std::uint8_t> bytes) override;
    [[noreturn]] void exit_process(int code) override;

    WebKitWebContext* web_context() const { return m_context.get(); }
    // The web view of any open window, or nullptr: a new view shares its process.
    WebKitWebView* any_web_view() const;
    const platform::ShellDescription& description() const { return m_description; }
    // Input in `view` lets the text caret blink again for a while.
    void watch_caret(GtkWidget* view);
    // Called when a window is destroyed by other means than the program.
    void forget_window(const std::string& label);

  private:
    // Presses of one action closer together than this are one press.
    static constexpr std::int64_t k_same_press_ms = 150;

    void second_start(const Handover& handover);
    void hotkey_pressed(platform::HotkeyAction action);

    platform::ShellDescription m_description;
    const Configuration& m_configuration;
    gobject_ptr<WebKitWebContext> m_context;
    std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> m_windows;
    std::vector<std::unique_ptr<GtkTray>> m_trays;
    std::unique_ptr<InstanceServer> m_instance;
    std::unique_ptr<CaretRest> m_caret;
    std::unique_ptr<GlobalKeys> m_keys;
    std::unique_ptr<PortalShortcuts> m_portal;   // in a Wayland session only
    std::array<std::int64_t, 2> m_last_press{};  // with the portal: when each action last fired
    std::unique_ptr<MonitorWatch> m_monitor_watch;
    bool m_started_at_login = false;
    bool m_set_up = false;
    // A later start reported before the start-up hook ran; shown after it.
    std::optional<Handover> m_early_second_start;
};

// Registers the application origin's scheme on the context, answering every
// request from the page table.
void register_app_scheme(WebKitWebContext* context, const PageTable& pages);

}  // namespace murra::gtk
