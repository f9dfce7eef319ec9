#pragma once

#include <windows.h>

#include <string>

namespace murra::win32 {

// The system's own text for a Win32 error code, in the user's language, with
// the code after it: "Access is denied. (error 5)".
std::string system_error_text(DWORD code);

}  // namespace murra::win32
