#pragma once

#include <functional>
#include <ostream>

#include "config.h"
#include "error.h"
#include "platform/shell.h"

namespace murra {

inline constexpr int k_exit_startup_failed = 101;
// The configuration is built on a thread of its own with this stack.
inline constexpr std::size_t k_configuration_stack_size = 8 * 1024 * 1024;

using ConfigurationBuilder = std::function<Result<Configuration>()>;

// The start-up sequence: registrations, the configuration on its own thread,
// the shell, then the event loop. Returns only when start-up fails (with
// exit code 101, the reason written to `errors`) or should the loop stop.
int start(
    platform::Platform& platform, std::ostream& errors,
    const ConfigurationBuilder& build = [] { return build_configuration(); });

}  // namespace murra
