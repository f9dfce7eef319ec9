#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "../app.h"

namespace murra::win32 {

// The application whose exit_process the exit band calls. The backend sets it
// before it builds any window; it must outlive every hooked window.
void set_main_wndproc_app(platform::App* app);

// The procedure put in front of the control window's own: the release bands
// of the core's hook, with the message read the Win32 way.
LRESULT CALLBACK main_wndproc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;

// Makes main_wndproc the window's procedure and gives the one it replaced,
// or nothing (and no change) when the window system refuses.
std::optional<std::uintptr_t> replace_window_procedure(HWND window);

}  // namespace murra::win32
