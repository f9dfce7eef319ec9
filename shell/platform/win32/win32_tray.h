#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string_view>

#include "../tray.h"
#include "win32_app.h"
#include "win32_handles.h"

namespace murra::win32 {

// The message the notification area sends to the tray window.
inline constexpr UINT k_tray_callback = WM_APP + 1;

// What one notification of a NOTIFYICON_VERSION_4 icon means for the
// program: a pointer event to report, and whether the menu opens.
struct TrayNotification {
    std::optional<platform::TrayEvent> event;
    bool opens_menu = false;
};

// `notification` is LOWORD of the callback's lParam. The menu opens on
// WM_CONTEXTMENU only (a right click, or the keyboard): version 4 sends
// WM_RBUTTONUP before it, and opening on both would open it twice.
TrayNotification read_tray_notification(UINT notification, bool menu_on_left_click);

// The tray icon: Shell_NotifyIconW on a hidden window of its own. Lives until
// the process ends; main thread only.
class Win32Tray final : public platform::TrayIcon {
  public:
    static Result<std::unique_ptr<Win32Tray>> build(Backend& backend,
                                                    platform::TrayOptions options);
    ~Win32Tray() override;

    platform::App& app() override { return m_backend; }
    HWND window() const { return m_window.get(); }

  private:
    Win32Tray(Backend& backend, platform::TrayOptions options);

    static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM) noexcept;
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    Result<> add_icon();
    void open_menu(POINT anchor);

    Backend& m_backend;
    platform::TrayOptions m_options;
    unique_window m_window;
    unique_icon m_icon;
    unique_menu m_menu;
    UINT m_taskbar_created = 0;
};

}  // namespace murra::win32
