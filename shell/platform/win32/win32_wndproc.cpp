#include "win32_wndproc.h"

#include <windowsx.h>

#include <atomic>

#include "../../release_bands.h"
#include "win32_dpi.h"

namespace murra::win32 {
namespace {

std::atomic<platform::App*> g_app{nullptr};

// One message of the control window, answered the Win32 way.
class Win32MessageTarget final : public NativeMessageTarget {
  public:
    Win32MessageTarget(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
        : m_window(window), m_message(message), m_wparam(wparam), m_lparam(lparam) {}

    std::optional<int> client_width() override {
        RECT client;
        if (!GetClientRect(m_window, &client)) return std::nullopt;
        return client.right - client.left;
    }
    // The page's buttons grow with the monitor's scale, and so do the bands.
    double scale() override {
        return static_cast<double>(dpi_of_window(m_window)) / USER_DEFAULT_SCREEN_DPI;
    }
    void hide_native() override { ShowWindow(m_window, SW_HIDE); }
    std::intptr_t call_previous(std::uintptr_t previous) override {
        if (previous == 0) return DefWindowProcW(m_window, m_message, m_wparam, m_lparam);
        return CallWindowProcW(reinterpret_cast<WNDPROC>(previous), m_window, m_message, m_wparam,
                               m_lparam);
    }

  private:
    HWND m_window;
    UINT m_message;
    WPARAM m_wparam;
    LPARAM m_lparam;
};

}  // namespace

void set_main_wndproc_app(platform::App* app) {
    g_app.store(app);
}

LRESULT CALLBACK main_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    // Signed: a release captured above or left of the client area has
    // negative coordinates, which LOWORD/HIWORD would turn into large ones.
    const WindowMessage read{
        .left_button_up = message == WM_LBUTTONUP,
        .x = GET_X_LPARAM(lparam),
        .y = GET_Y_LPARAM(lparam),
    };
    Win32MessageTarget target(window, message, wparam, lparam);
    platform::App* app = g_app.load();
    // Only once the application is gone, while the process ends.
    if (app == nullptr) return target.call_previous(0);
    return murra::main_wndproc(*app, read, target);
}

std::optional<std::uintptr_t> replace_window_procedure(HWND window) {
    // Without an application the exit band would have nothing to end.
    if (g_app.load() == nullptr || !IsWindow(window)) return std::nullopt;
    SetLastError(0);
    const LONG_PTR previous =
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&main_wndproc));
    if (previous == 0) return std::nullopt;
    return static_cast<std::uintptr_t>(previous);
}

}  // namespace murra::win32
