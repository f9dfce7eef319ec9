/*
 * Turns the messages of a window that is never shown into two callbacks: one for a pressed hotkey,
 * one for a settled change of the monitors. create() makes the window, stores the object's address
 * in the window's user data and only then builds the hotkey registry on it; procedure() reads that
 * address back to find the handlers. While the slot is zero, during creation and once the
 * destructor has run its body, messages get the default handling.
 */
#include "win32_desktop_window.h"

#include <string>

namespace murra::win32 {
namespace {

constexpr wchar_t k_class[] = L"MurraDanmakuDesktop";
constexpr UINT_PTR k_settle_timer = 1;
// Counted from the latest display change: messages at 0, 100 and 200 ms give one report at about
// 450 ms.
constexpr UINT k_settle_ms = 250;

}  // namespace

Result<std::unique_ptr<DesktopWindow>> DesktopWindow::create(Handlers handlers) {
    // Registered on the first call and kept for the process; a failed registration is remembered
    // too, so later calls fail as well.
    static const ATOM window_class = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.lpszClassName = k_class;
        return RegisterClassExW(&description);
    }();
    if (window_class == 0) return fail("cannot register the desktop window class");
    std::unique_ptr<DesktopWindow> desktop(new DesktopWindow(std::move(handlers)));
    // Never shown; a tool window, so that nothing lists it even if something
    // showed it.
    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, k_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        return fail("cannot create the desktop window (error " + std::to_string(GetLastError()) +
                    ")");
    }
    desktop->m_window = unique_window(window);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(desktop.get()));
    desktop->m_hotkeys = std::make_unique<HotkeyRegistry>(window);
    return desktop;
}

DesktopWindow::~DesktopWindow() {
    // Cleared before the members are destroyed, so a message arriving during that teardown cannot
    // reach a half-destroyed object.
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK DesktopWindow::procedure(HWND window, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<DesktopWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case WM_HOTKEY:
            if (auto action = HotkeyRegistry::action_of(wparam);
                action && self->m_handlers.hotkey) {
                self->m_handlers.hotkey(*action);
            }
            return 0;
        case WM_DISPLAYCHANGE:
            // Each message restarts the wait, so a burst is reported once.
            SetTimer(window, k_settle_timer, k_settle_ms, nullptr);
            return 0;
        case WM_TIMER:
            if (wparam != k_settle_timer) break;
            // A window timer repeats until killed. Killing it before the handler runs also keeps a
            // handler that pumps messages from being entered again by it.
            KillTimer(window, k_settle_timer);
            if (self->m_handlers.monitors_changed) self->m_handlers.monitors_changed();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::win32
