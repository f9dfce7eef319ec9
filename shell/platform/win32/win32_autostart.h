#pragma once

#include <string>
#include <string_view>

#include "../../error.h"

namespace murra::win32 {

// Whether a command line, split as Windows splits it, has
// k_autostart_argument among the arguments that follow the program's name.
bool has_autostart_argument(const wchar_t* command_line);

// The full path of this process's executable.
std::wstring executable_path();

// The login entry: the value `name` under the user's
// HKCU\Software\Microsoft\Windows\CurrentVersion\Run. It is ours when the
// program it starts is this executable, quoted or not.
Result<bool> autostart_enabled(const std::wstring& name);
// Writes `"<this executable>" --autostart` under `name`, or deletes the value
// if it is ours; a value that starts another program is left as it is.
Result<> set_autostart(const std::wstring& name, bool enabled);

}  // namespace murra::win32
