#pragma once

#include <windows.h>

#include <functional>
#include <memory>

#include "../../error.h"
#include "../desktop.h"
#include "win32_handles.h"
#include "win32_hotkeys.h"

namespace murra::win32 {

// The hidden top-level window through which the desktop reaches the program:
// the global shortcuts' WM_HOTKEY, and display changes, which Windows only
// broadcasts to top-level windows (a message-only window never hears of
// them). Main thread only; the handlers run on it.
class DesktopWindow {
  public:
    struct Handlers {
        std::function<void(platform::HotkeyAction)> hotkey;
        // Once a burst of display changes has settled: plugging in one
        // monitor can change the layout several times over.
        std::function<void()> monitors_changed;
    };

    static Result<std::unique_ptr<DesktopWindow>> create(Handlers handlers);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    HWND handle() const { return m_window.get(); }
    HotkeyRegistry& hotkeys() { return *m_hotkeys; }

  private:
    explicit DesktopWindow(Handlers handlers) : m_handlers(std::move(handlers)) {}
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM) noexcept;

    Handlers m_handlers;
    unique_window m_window;
    // After the window, so that its shortcuts are released while it exists.
    std::unique_ptr<HotkeyRegistry> m_hotkeys;
};

}  // namespace murra::win32
