#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "../desktop.h"

namespace murra::gtk {

// The monitor's product name from its EDID block (the "monitor name"
// descriptor), or empty when the block carries none.
std::string edid_model(std::span<const unsigned char> edid);

// Puts the primary monitor first; when none is marked primary, the one at the
// desktop's origin is taken for it, else the first.
void order_primary_first(std::vector<platform::Monitor>& monitors);

// The monitors of the display now, the primary one first. RandR monitors,
// named as the server names them: an output's own monitor after the output
// ("HDMI-1"), one made with `xrandr --setmonitor` by its given name. GDK is
// not asked: it leaves out monitors without an output and names the rest
// after their first output.
std::vector<platform::Monitor> list_monitors(GdkDisplay* display);

// Tells when the monitors change: plugged in or out, moved, resized. Once per
// burst of X events, from an idle callback, and only when the list differs
// from the one last reported. Main thread only.
class MonitorWatch {
  public:
    MonitorWatch(GdkDisplay* display, std::function<void()> changed);
    ~MonitorWatch();
    MonitorWatch(const MonitorWatch&) = delete;
    MonitorWatch& operator=(const MonitorWatch&) = delete;

  private:
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);
    static gboolean on_settled(gpointer self);

    GdkDisplay* m_display;
    ::Window m_root;
    int m_randr_events = -1;  // the RandR event base, -1 without the extension
    std::function<void()> m_changed;
    std::vector<platform::Monitor> m_reported;
    guint m_idle = 0;
};

}  // namespace murra::gtk
