#pragma once

#include <windows.h>

#include <vector>

#include "../../raise_budget.h"
#include "win32_handles.h"

namespace murra::win32 {

using unique_win_event_hook = unique_handle<HWINEVENTHOOK, UnhookWinEvent>;

// Takes the top of the topmost band back for a window that never takes the
// foreground. Being topmost only puts a window in the band: one that becomes
// topmost later (another overlay, the monitor-sized popup of a borderless
// game) sits above it. The system's notifications of created, shown,
// reordered and focused windows and of the foreground say when to look, and
// a look a second while the window is shown is the last resort; a look
// walks only the windows above this one. The window never activates itself.
// A game in exclusive fullscreen owns the display, and no window comes over
// it.
//
// One per window, main thread only; the window outlives it and hands it the
// messages it asks for through handle().
class TopmostKeeper {
  public:
    static constexpr UINT k_check_message = WM_APP + 2;
    static constexpr UINT_PTR k_retry_timer = 0x4d54;
    static constexpr UINT_PTR k_settle_timer = 0x4d55;
    static constexpr UINT_PTR k_watch_timer = 0x4d56;
    static constexpr UINT k_settle_ms = 150;
    static constexpr UINT k_watch_ms = 1000;

    explicit TopmostKeeper(HWND window);
    ~TopmostKeeper();
    TopmostKeeper(const TopmostKeeper&) = delete;
    TopmostKeeper& operator=(const TopmostKeeper&) = delete;

    // Looks at a message of the window; true when it was this keeper's own
    // and needs nothing more.
    bool handle(UINT message, WPARAM wparam, LPARAM lparam);

  private:
    static void CALLBACK on_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child,
                                  DWORD thread, DWORD time);
    void check_soon();
    void check();
    bool covered() const;

    HWND m_window;
    std::vector<unique_win_event_hook> m_hooks;
    bool m_check_posted = false;
    RaiseBudget m_budget;
};

}  // namespace murra::win32
