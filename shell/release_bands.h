#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/app.h"
#include "platform/window.h"

namespace murra {

// What a left-button release in the control window's top-right corner does.
// The corner is where the page draws its minimize and close buttons; acting
// on the release natively keeps both working when the page is busy or broken.
enum class BandAction { forward, exit_process, hide_window };

// The bands: the exit band spans x from w-90 to w-25, the hide band w-155
// to w-91, both y 24 to 92, in logical pixels. `scale` is the window's
// pixels per logical pixel (1.5 at 150 %), in which the release and the
// width are given: the page's "-" and "x" grow with the display's scale, and
// bands that did not would miss them.
BandAction classify_release(int client_width, int x, int y, double scale = 1.0);

// A message of the control window as the hook sees it.
struct WindowMessage {
    bool left_button_up;
    int x;  // client coordinates of the release; meaningful for left_button_up only
    int y;
};

// The native side of one message: what the hook needs of the window the
// message was sent to. Backends implement it for their message type.
class NativeMessageTarget {
  public:
    virtual ~NativeMessageTarget() = default;
    // The client area's width, or nothing when it cannot be read.
    virtual std::optional<int> client_width() = 0;
    // The window's pixels per logical pixel; 1 where releases arrive in
    // logical pixels already.
    virtual double scale() { return 1.0; }
    // Hides the native window itself, bypassing the platform's bookkeeping.
    virtual void hide_native() = 0;
    // Hands the message, unchanged, to the procedure saved at installation.
    virtual std::intptr_t call_previous(std::uintptr_t previous) = 0;
};

// Puts the hook in front of the control window's procedure, at most once per
// process: once a previous procedure has been saved, later calls (every
// show_main_window makes one) change nothing, so the hook never forwards to
// itself. Silent when the window has no suitable native handle.
void install_main_wndproc(platform::Window& window);

// The hook: exit band ends the process, hide band hides the window and
// swallows the release, everything else goes to the saved procedure.
std::intptr_t main_wndproc(platform::App& app, const WindowMessage& message,
                           NativeMessageTarget& target);

// Forgets the saved procedure; for tests, which install many times.
void reset_main_wndproc_for_tests();

}  // namespace murra
