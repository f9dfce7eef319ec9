#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../config.h"
#include "../../single_instance.h"
#include "../shell.h"
#include "win32_handles.h"

namespace murra::win32 {

class Win32Window;
class Win32Tray;
class InstanceServer;
class WebViewEnvironment;
class DesktopWindow;

// The Win32 application handle: the registry of open windows, the tray, the
// instance window and the desktop window. One per process, alive until the
// process ends; main thread only.
class Backend final : public platform::App {
  public:
    Backend(platform::ShellDescription description, const Configuration& configuration);
    ~Backend() override;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Finds the web view runtime (without one it tells the user and fails
    // before anything is made), registers the window classes and makes the
    // single-instance check (a later start ends inside it).
    Result<> init();
    // Runs the setup hook on the loop's first turn, then the message loop.
    int run();

    const AppConfig& config() const override { return m_configuration.app; }
    platform::Window* get_window(std::string_view label) override;
    // The native window at once; its web view follows as soon as the shared
    // environment exists, and opens the page then.
    Result<platform::Window*> build_window(const platform::WindowOptions& options) override;
    std::string foreground_window_title() override;
    void deliver(std::string_view label, std::string_view event,
                 std::string_view payload_json) override;
    Result<platform::MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                                std::optional<std::string> accelerator) override;
    Result<platform::Menu> create_menu(std::vector<platform::MenuItem> items) override;
    Result<platform::TrayIcon*> build_tray(platform::TrayOptions options) override;
    std::vector<platform::Monitor> monitors() override;
    // Registered on the desktop window, which exists after init.
    std::expected<void, platform::HotkeyError> set_hotkey(
        platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) override;
    platform::HotkeyReach hotkey_reach() override;
    platform::CaptureExclusion capture_exclusion() override;
    // The login entry is the value named after the product under the user's Run key.
    Result<bool> autostart_enabled() override;
    Result<> set_autostart(bool enabled) override;
    bool started_at_login() override;
    // %LOCALAPPDATA%\<identifier>\logs, once the log file is open.
    std::optional<std::string> log_folder() override;
    Result<> open_log_folder() override;
    // GDI's families with the GB2312 or the Big5 character set.
    Result<std::vector<std::string>> font_families() override;
    // Winsock's sockets, whose notices come through the message loop.
    std::expected<std::unique_ptr<platform::LoopbackServer>, platform::ListenError>
    listen_loopback(std::uint16_t port, platform::ConnectionEvents& events) override;
    // SAPI 5's voice object, made now (win32_speech.h).
    std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError> open_speech(
        platform::SpeechEvents& events) override;
    // BCryptGenRandom with the system's preferred generator.
    Result<> secure_random(std::span<std::uint8_t> bytes) override;
    [[noreturn]] void exit_process(int code) override;

    // The native half of build_window: the top-level window with every
    // option applied, registered under its label, without a web view.
    Result<Win32Window*> build_host_window(const platform::WindowOptions& options);
    // Called by a window that the window system destroyed.
    void forget_window(const std::string& label);
    // The application icon for window captions, or null when there is none.
    HICON window_icon() const { return m_icon.get(); }

    const platform::ShellDescription& description() const { return m_description; }
    const PageTable& pages() const { return m_configuration.pages; }
    // The web view environment both windows share; exists after init.
    WebViewEnvironment& environment() { return *m_environment; }
    // The page side of the bridge, run before any script of every document.
    const std::wstring& bridge_script() const { return m_bridge_script; }
    // The hidden window that receives global shortcuts and display changes;
    // null before init.
    HWND desktop_window() const;

  private:
    static LRESULT CALLBACK messages_proc(HWND, UINT, WPARAM, LPARAM) noexcept;
    void second_start(const Handover& handover);
    void run_setup();

    platform::ShellDescription m_description;
    const Configuration& m_configuration;
    unique_icon m_icon;
    unique_window m_messages;  // message-only: the loop's own tasks
    std::map<std::string, std::unique_ptr<Win32Window>, std::less<>> m_windows;
    std::vector<std::unique_ptr<Win32Tray>> m_trays;
    std::unique_ptr<InstanceServer> m_instance;
    std::unique_ptr<DesktopWindow> m_desktop;
    std::shared_ptr<WebViewEnvironment> m_environment;
    std::wstring m_bridge_script;
    bool m_set_up = false;
    bool m_log_open = false;
    // Later starts reported before the setup hook ran; shown after it.
    std::vector<Handover> m_early_second_starts;
};

// An icon made from RGBA pixels, or null when the window system refuses.
unique_icon icon_from_rgba(const Icon& icon);

}  // namespace murra::win32
