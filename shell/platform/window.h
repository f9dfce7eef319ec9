#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../error.h"
#include "desktop.h"

namespace murra::platform {

struct Size {
    int width;
    int height;
};

// One build request. Sizes are logical pixels; the platform scales them.
struct WindowOptions {
    std::string label;
    std::string page;  // path on the application origin, e.g. "index.html"
    std::string title;
    Size inner_size{800, 600};
    std::optional<Size> min_inner_size;
    bool maximized = false;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    std::optional<bool> shadow;  // nothing: the platform's default
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool skip_taskbar = false;
    bool focus = true;
};

// A window event as handlers see it. Only a close request can be cancelled.
class WindowEvent {
  public:
    enum class Kind { close_requested, other };

    explicit WindowEvent(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

  private:
    Kind m_kind;
    bool m_close_prevented = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// A top-level window hosting one web view. Owned by the platform; the core
// never keeps a pointer past the call in which it looked the window up.
// Every operation runs on the main thread.
class Window {
  public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual Result<> show() = 0;
    virtual Result<> hide() = 0;
    // Restores from minimized; a window that is not minimized is left alone.
    virtual Result<> unminimize() = 0;
    virtual Result<> set_focus() = 0;
    virtual Result<> maximize() = 0;
    // Lets clicks and pointer movement pass through to the windows beneath.
    virtual Result<> set_ignore_cursor_events(bool ignore) = 0;
    // Moves the window with the pointer until the primary button is released.
    virtual Result<> start_dragging() = 0;
    virtual Result<> set_title(std::string_view title) = 0;
    // Moves the window onto `monitor`, so that a later maximize() covers it.
    virtual Result<> move_to_monitor(const Monitor& monitor) = 0;
    // Keeps the window out of screenshots, recordings and screen sharing, or
    // lets it back in. Keeping it out fails where App::capture_exclusion() is
    // unsupported.
    virtual Result<> set_capture_excluded(bool excluded) = 0;
    // Handlers run in order of registration, before the platform acts on the
    // event; a close request that one of them prevents is not carried out.
    virtual void on_window_event(WindowEventHandler handler) = 0;
    // Puts the program's procedure hook (main_wndproc) in front of the
    // window's own handling of its messages. Gives the replaced procedure as an
    // opaque value, or nothing when the window has no native handle the hook
    // can use; then nothing is replaced.
    virtual std::optional<std::uintptr_t> replace_procedure() = 0;
};

}  // namespace murra::platform
