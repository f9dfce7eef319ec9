#pragma once

#include <windows.h>

namespace murra::win32 {

// How the window system treats this process's pixels, best first.
enum class DpiAwareness {
    per_monitor_v2,  // every window at its monitor's scale, frames and dialogs too
    per_monitor,     // every window at its monitor's scale, its client area only
    system,          // the primary monitor's scale at start, stretched elsewhere
    unaware,         // 96 dpi everywhere, stretched as a bitmap
};

// What the log says of it: "per-monitor v2", "per-monitor", "system", "unaware".
const char* dpi_awareness_name(DpiAwareness awareness);

// Declares the best awareness the system accepts, before any window exists:
// per-monitor v2, else per-monitor, else system; gives what it got.
DpiAwareness declare_dpi_awareness();

// 96 at 100 %, 144 at 150 %: the dots per inch the window is drawn at
// (its monitor's, for a per-monitor aware process).
UINT dpi_of_window(HWND window);
// The dots per inch of the primary monitor, as the taskbar's icons use it.
UINT dpi_of_system();
// The system's small-icon size at `dpi`: 16 at 96, 24 at 144.
int small_icon_size(UINT dpi);

// Logical pixels to the window's pixels, rounded to the nearest.
inline int scaled(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace murra::win32
