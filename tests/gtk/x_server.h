#pragma once

#include <string>

#include <sys/types.h>

namespace murra::gtk::test {

// A private Xvfb for one test process: started on a display it chooses
// itself, stopped by its PID (and by the kernel, should the test die first).
class XServer {
  public:
    // Starts the server and points DISPLAY at it; aborts the test run when it
    // cannot start.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace murra::gtk::test
