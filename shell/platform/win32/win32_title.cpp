#include "win32_title.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "utf16.h"

namespace murra::win32 {

std::string window_title(HWND window) {
    if (window == nullptr) return {};
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, L'\0');
    // A window of this process answers with its own WM_GETTEXT, which may
    // claim more than the buffer holds.
    const int copied = std::min(GetWindowTextW(window, buffer.data(), length + 1), length);
    if (copied <= 0) return {};
    // Only what was copied: a title that grew since the length was read is
    // cut to that length, and whatever follows the count is not text.
    return utf8_from_utf16(std::wstring_view(buffer.data(), static_cast<std::size_t>(copied)));
}

std::string foreground_window_title() {
    return window_title(GetForegroundWindow());
}

}  // namespace murra::win32
