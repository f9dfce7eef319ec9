#pragma once

#include <string>

#include "../../error.h"

namespace murra::win32 {

// %LOCALAPPDATA%\<identifier>\logs, or empty when the user's local
// application data folder is unknown.
std::wstring log_folder(const std::string& identifier);

// Opens <log folder>\murra-danmaku.log for the rest of the run and writes
// what a report needs first: the program, its version and the Windows
// build. Fails with the reason; the program then logs to standard error only.
Result<> open_program_log(const std::string& identifier, const std::string& product,
                          const std::string& version);

// Shows `folder` in Explorer, making it first if it went missing.
Result<> open_in_explorer(const std::wstring& folder);

}  // namespace murra::win32
