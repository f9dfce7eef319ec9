#include "process_exit.h"

#include <unistd.h>

#include <cstdio>

namespace murra {

void exit_now(int code) {
    std::fflush(nullptr);
    _exit(code);
}

void stop_process(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    exit_now(101);
}

}  // namespace murra
