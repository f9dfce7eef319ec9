// Another program's window for the topmost tests, as a game or another
// overlay makes one.
//
//   topmost_helper TITLE LEFT TOP WIDTH HEIGHT TOPMOST
//
// Shows a popup window with the title TITLE over the given screen rectangle,
// topmost when TOPMOST is 1, as a borderless-fullscreen game's is, takes the
// foreground, and runs until the window is closed (at most 60 s).

#include <windows.h>

#include <cwchar>

namespace {

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 7) return 2;
    const int left = std::wcstol(argv[2], nullptr, 10);
    const int top = std::wcstol(argv[3], nullptr, 10);
    const int width = std::wcstol(argv[4], nullptr, 10);
    const int height = std::wcstol(argv[5], nullptr, 10);
    const bool topmost = std::wcstol(argv[6], nullptr, 10) == 1;

    WNDCLASSEXW description{};
    description.cbSize = sizeof(description);
    description.lpfnWndProc = procedure;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    description.lpszClassName = L"MurraTestGame";
    if (RegisterClassExW(&description) == 0) return 2;
    HWND window =
        CreateWindowExW(topmost ? WS_EX_TOPMOST : 0, L"MurraTestGame", argv[1], WS_POPUP, left, top,
                        width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return 2;
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);

    SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(3); });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return static_cast<int>(message.wParam);
}
