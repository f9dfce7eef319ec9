#include "x_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace murra::gtk::test {

XServer::XServer() {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    m_pid = fork();
    if (m_pid == 0) {
        // The server must not outlive a test that crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2560x800x24", "-nolisten",
               "tcp", "-noreset", nullptr);
        _exit(127);
    }
    close(ready[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(ready[0]);
    if (m_pid < 0 || number.empty()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        std::abort();
    }
    m_display = ":" + number;
    setenv("DISPLAY", m_display.c_str(), 1);
}

XServer::~XServer() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

}  // namespace murra::gtk::test
