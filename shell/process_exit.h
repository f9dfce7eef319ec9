#pragma once

#include <string_view>

namespace murra {

// Ends the process at once with `code`: standard streams are flushed, nothing
// else is closed or destroyed (no exit handlers, no static destructors, which
// in a toolkit may block or crash while windows are still up).
[[noreturn]] void exit_now(int code);

// Logs `message` (standard error, and the log file where there is one),
// then exit_now(101).
[[noreturn]] void stop_process(std::string_view message);

}  // namespace murra
