#pragma once

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "../desktop.h"

namespace murra::win32 {

// The monitors plugged in now, the primary one first, in physical pixels
// whatever this program's DPI awareness: the resolution the user knows.
std::vector<platform::Monitor> list_monitors();

struct MonitorPlace {
    HMONITOR handle;
    RECT work_area;  // in the coordinates of this thread's windows
};

// The monitor whose id list_monitors gave; nothing when it is not plugged in.
std::optional<MonitorPlace> find_monitor(std::string_view id);

}  // namespace murra::win32
