#pragma once

#include <cstdint>
#include <deque>

namespace murra {

// How often the overlay may take the top of the stack back. Another program
// that insists on the top as well would otherwise trade places with it for
// ever, each restack answered by the other's: two processes in a busy loop,
// and a flicker on screen. A fight is given up for a while, longer each time
// it resumes; raises far apart never wait.
class RaiseBudget {
  public:
    static constexpr int k_burst = 8;  // raises within one window of time
    static constexpr std::int64_t k_window_ms = 1'000;
    static constexpr std::int64_t k_first_pause_ms = 1'000;
    static constexpr std::int64_t k_max_pause_ms = 32'000;

    // How long a raise wanted at `now_ms` (any monotonic clock in
    // milliseconds) has to wait: 0 to raise now, which is then counted; else
    // the wait, after which the caller looks again whether it is still needed.
    std::int64_t wait_before_raise(std::int64_t now_ms);

  private:
    std::deque<std::int64_t> m_recent;  // raises within the last window
    std::int64_t m_paused_until = 0;
    std::int64_t m_pause = 0;  // the last pause; 0 when none is in force
    std::int64_t m_last_raise = 0;
};

}  // namespace murra
