#pragma once

#include <windows.h>

#include <string>

namespace murra::win32 {

// The title of any program's window as UTF-8; empty for no window or no title.
std::string window_title(HWND window);

// The title of the window in the foreground, by window_title.
std::string foreground_window_title();

}  // namespace murra::win32
