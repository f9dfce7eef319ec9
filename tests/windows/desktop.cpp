#include "desktop.h"

#include <nlohmann/json.hpp>

namespace murra::test {

const Configuration& program_configuration() {
    static const Configuration configuration = *build_configuration();
    return configuration;
}

std::unique_ptr<win32::Backend> make_backend() {
    platform::ShellDescription description;
    description.on_second_start = [](platform::App&, const std::vector<std::string>&,
                                     std::string_view) {};
    description.on_call = [](platform::App&, const platform::PageCall&) -> platform::Answer {
        return nullptr;
    };
    description.on_page_committed = [](platform::App&, std::string_view) {};
    description.setup = [](platform::App&) {};
    return std::make_unique<win32::Backend>(std::move(description), program_configuration());
}

void pump_pending() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pump_pending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void click_at(POINT point, bool right_button) {
    // Absolute input is in 0..65535 over the primary screen.
    const LONG x = MulDiv(point.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    const LONG y = MulDiv(point.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    INPUT inputs[3]{};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        input.mi.dx = x;
        input.mi.dy = y;
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags =
        (right_button ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN) | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags =
        (right_button ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP) | MOUSEEVENTF_ABSOLUTE;
    for (INPUT& input : inputs) {
        SendInput(1, &input, sizeof(INPUT));
        pump_pending();
    }
}

bool make_foreground(HWND window) {
    SetForegroundWindow(window);
    return pump_until([window] { return GetForegroundWindow() == window; });
}

PlainWindow::PlainWindow(const std::wstring& title, RECT bounds) {
    static const ATOM window_class = [] {
        WNDCLASSEXW description{};
        description.cbSize = sizeof(description);
        description.lpfnWndProc = procedure;
        description.hInstance = GetModuleHandleW(nullptr);
        description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        description.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        description.lpszClassName = L"MurraTestPlainWindow";
        return RegisterClassExW(&description);
    }();
    (void)window_class;
    m_window = CreateWindowExW(0, L"MurraTestPlainWindow", title.c_str(), WS_POPUP | WS_VISIBLE,
                               bounds.left, bounds.top, bounds.right - bounds.left,
                               bounds.bottom - bounds.top, nullptr, nullptr,
                               GetModuleHandleW(nullptr), this);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    pump_pending();
}

PlainWindow::~PlainWindow() {
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
    pump_pending();
}

LRESULT CALLBACK PlainWindow::procedure(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<PlainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == WM_LBUTTONDOWN) ++self->m_presses;
    return DefWindowProcW(window, message, wparam, lparam);
}

std::wstring executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

}  // namespace murra::test
