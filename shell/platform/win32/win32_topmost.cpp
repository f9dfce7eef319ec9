#include "win32_topmost.h"

#include <dwmapi.h>

#include <algorithm>

namespace murra::win32 {
namespace {

// Every keeper of this thread; the system's callback carries no context.
std::vector<TopmostKeeper*>& keepers() {
    static std::vector<TopmostKeeper*> all;
    return all;
}

// A window the compositor keeps out of sight (a suspended store app, a
// window on another virtual desktop) covers nothing.
bool cloaked(HWND window) {
    DWORD value = 0;
    return SUCCEEDED(DwmGetWindowAttribute(window, DWMWA_CLOAKED, &value, sizeof(value))) &&
           value != 0;
}

}  // namespace

TopmostKeeper::TopmostKeeper(HWND window) : m_window(window) {
    keepers().push_back(this);
    // Out of context: the calls come through this thread's message queue.
    // Created, shown, reordered and focused windows, and the foreground:
    // Windows reports a window made topmost as a reorder, Wine 8 only its
    // creation and the focus.
    constexpr DWORD k_flags = WINEVENT_OUTOFCONTEXT;
    for (auto [first, last] : {std::pair{EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND},
                               std::pair{EVENT_OBJECT_CREATE, EVENT_OBJECT_FOCUS}}) {
        if (HWINEVENTHOOK hook = SetWinEventHook(first, last, nullptr, on_event, 0, 0, k_flags)) {
            m_hooks.emplace_back(hook);
        }
    }
}

TopmostKeeper::~TopmostKeeper() {
    std::erase(keepers(), this);
    if (IsWindow(m_window)) {
        for (UINT_PTR timer : {k_watch_timer, k_settle_timer, k_retry_timer})
            KillTimer(m_window, timer);
    }
}

void CALLBACK TopmostKeeper::on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG,
                                      DWORD, DWORD) {
    // Nothing comes over the overlay by going away; and of what is made or
    // shown, windows only, not the carets and cursors that come and go all
    // the time.
    if (event == EVENT_OBJECT_DESTROY || event == EVENT_OBJECT_HIDE) return;
    const bool appeared = event == EVENT_OBJECT_CREATE || event == EVENT_OBJECT_SHOW;
    if (appeared && object != OBJID_WINDOW) return;
    for (TopmostKeeper* keeper : keepers()) {
        if (window == keeper->m_window) continue;
        keeper->check_soon();
        // A window is shown a moment after it is made, and Wine reports no
        // showing: a second look once it is likely on screen.
        if (event == EVENT_OBJECT_CREATE && IsWindowVisible(keeper->m_window)) {
            SetTimer(keeper->m_window, k_settle_timer, k_settle_ms, nullptr);
        }
    }
}

void TopmostKeeper::check_soon() {
    // Once a burst of notifications: a game that shows itself sends several.
    if (m_check_posted) return;
    m_check_posted = PostMessageW(m_window, k_check_message, 0, 0) != FALSE;
}

bool TopmostKeeper::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case k_check_message:
            m_check_posted = false;
            check();
            return true;
        case WM_TIMER:
            if (wparam == k_settle_timer || wparam == k_retry_timer) {
                KillTimer(m_window, wparam);
            } else if (wparam != k_watch_timer) {
                return false;
            }
            check();
            return true;
        case WM_WINDOWPOSCHANGING: {
            // Whoever moves this window in the z-order keeps it topmost:
            // another program's SetWindowPos with HWND_NOTOPMOST or
            // HWND_BOTTOM would otherwise take it out of the band.
            auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
            if (!(position->flags & SWP_NOZORDER)) position->hwndInsertAfter = HWND_TOPMOST;
            return false;
        }
        case WM_SHOWWINDOW:
            if (wparam) {
                // What came over it while it was hidden is above it now.
                check_soon();
                // The last resort, for a window system that reports no
                // reordering (Wine 8): one look a second at the few windows
                // above this one, while it is shown.
                SetTimer(m_window, k_watch_timer, k_watch_ms, nullptr);
            } else {
                KillTimer(m_window, k_watch_timer);
            }
            return false;
        default:
            return false;
    }
}

bool TopmostKeeper::covered() const {
    RECT own;
    if (!GetWindowRect(m_window, &own)) return false;
    const DWORD process = GetCurrentProcessId();
    // Everything above a topmost window is topmost too.
    for (HWND above = GetWindow(m_window, GW_HWNDPREV); above != nullptr;
         above = GetWindow(above, GW_HWNDPREV)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(above, &owner);
        // This program's own menus and tooltips are left above it.
        if (owner == process || !IsWindowVisible(above) || cloaked(above)) continue;
        RECT bounds, common;
        if (GetWindowRect(above, &bounds) && IntersectRect(&common, &own, &bounds)) return true;
    }
    return false;
}

void TopmostKeeper::check() {
    if (!IsWindowVisible(m_window) || !covered()) return;
    const auto now = static_cast<std::int64_t>(GetTickCount64());
    if (const std::int64_t wait = m_budget.wait_before_raise(now); wait > 0) {
        SetTimer(m_window, k_retry_timer, static_cast<UINT>(wait), nullptr);
        return;
    }
    SetWindowPos(m_window, HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

}  // namespace murra::win32
