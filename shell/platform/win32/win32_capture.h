#pragma once

#include <windows.h>

#include "../../error.h"
#include "../desktop.h"

namespace murra::win32 {

// Windows 10 2004 (build 19041) or later, the first that leaves a window out
// of captures rather than blacking it out in them.
platform::CaptureExclusion capture_exclusion();

// SetWindowDisplayAffinity with WDA_EXCLUDEFROMCAPTURE or WDA_NONE. Fails
// with the reason where capture_exclusion() is unsupported; letting a window
// back in there succeeds, as none was ever left out.
Result<> set_capture_excluded(HWND window, bool excluded);

}  // namespace murra::win32
