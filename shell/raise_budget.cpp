#include "raise_budget.h"

#include <algorithm>

namespace murra {

std::int64_t RaiseBudget::wait_before_raise(std::int64_t now_ms) {
    if (now_ms < m_paused_until) return m_paused_until - now_ms;
    while (!m_recent.empty() && now_ms - m_recent.front() >= k_window_ms)
        m_recent.pop_front();
    if (m_recent.size() >= static_cast<std::size_t>(k_burst)) {
        m_pause = m_pause == 0 ? k_first_pause_ms : std::min(m_pause * 2, k_max_pause_ms);
        m_paused_until = now_ms + m_pause;
        m_recent.clear();
        return m_pause;
    }
    // A window of time without a raise, not counting a pause, ends a
    // fight: the next one starts again from the shortest pause.
    if (now_ms - std::max(m_last_raise, m_paused_until) >= k_window_ms) m_pause = 0;
    m_recent.push_back(now_ms);
    m_last_raise = now_ms;
    return 0;
}

}  // namespace murra
