#include "win32_error.h"

#include <string_view>

#include "utf16.h"

namespace murra::win32 {

std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view text(buffer != nullptr ? buffer : L"", length);
    // The system's texts end with a line break, which would split the one
    // line that the settings view shows.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.remove_suffix(1);
    std::string result = text.empty() ? "Windows error" : utf8_from_utf16(text);
    if (buffer != nullptr) LocalFree(buffer);
    return result + " (error " + std::to_string(code) + ")";
}

}  // namespace murra::win32
