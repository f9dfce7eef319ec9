/*
 * Both ways out end in _exit, with stdio flushed first.
 */
#include "process_exit.h"

#include <unistd.h>

#include <cstdio>

#include "log.h"

namespace murra {

void exit_now(int code) {
    // Null flushes every output stream; _exit would drop their buffers.
    std::fflush(nullptr);
    _exit(code);
}

void stop_process(std::string_view message) {
    log_line(message);
    exit_now(101);
}

}  // namespace murra
