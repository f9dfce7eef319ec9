#include "gtk_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <utility>

namespace murra::gtk {
namespace {

bool same_monitor(const platform::Monitor& a, const platform::Monitor& b) {
    return a.id == b.id && a.name == b.name && a.x == b.x && a.y == b.y && a.width == b.width &&
           a.height == b.height && a.primary == b.primary;
}

// The EDID of an output as the server has read it, or empty.
std::vector<unsigned char> output_edid(Display* display, RROutput output) {
    const Atom edid = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edid == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned char> bytes;
    // Only the base block holds the name: 128 bytes, 32 longs.
    if (XRRGetOutputProperty(display, output, edid, 0, 32, False, False, AnyPropertyType, &type,
                             &format, &items, &remaining, &data) == Success &&
        data != nullptr) {
        if (type == XA_INTEGER && format == 8) bytes.assign(data, data + items);
        XFree(data);
    }
    return bytes;
}

std::vector<platform::Monitor> randr_monitors(Display* display, ::Window root) {
    std::vector<platform::Monitor> monitors;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    if (info == nullptr) return monitors;
    for (int i = 0; i < count; ++i) {
        platform::Monitor monitor{.id = {},
                                  .name = {},
                                  .x = info[i].x,
                                  .y = info[i].y,
                                  .width = info[i].width,
                                  .height = info[i].height,
                                  .primary = info[i].primary != 0};
        if (char* name = XGetAtomName(display, info[i].name); name != nullptr) {
            monitor.id = name;
            XFree(name);
        }
        if (info[i].noutput > 0)
            monitor.name = edid_model(output_edid(display, info[i].outputs[0]));
        if (monitor.name.empty()) monitor.name = monitor.id;
        monitors.push_back(std::move(monitor));
    }
    XRRFreeMonitors(info);
    return monitors;
}

// Servers older than RandR 1.5 know no monitors of their own; GDK then
// names each after its output.
std::vector<platform::Monitor> gdk_monitors(GdkDisplay* display) {
    std::vector<platform::Monitor> monitors;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
        GdkMonitor* gdk_monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area;
        gdk_monitor_get_geometry(gdk_monitor, &area);
        const int scale = gdk_monitor_get_scale_factor(gdk_monitor);
        const char* model = gdk_monitor_get_model(gdk_monitor);
        platform::Monitor monitor{.id = model != nullptr ? model : "monitor-" + std::to_string(i),
                                  .name = {},
                                  .x = area.x * scale,
                                  .y = area.y * scale,
                                  .width = area.width * scale,
                                  .height = area.height * scale,
                                  .primary = gdk_monitor == primary};
        monitor.name = monitor.id;
        monitors.push_back(std::move(monitor));
    }
    return monitors;
}

bool randr_monitors_supported(Display* display) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XRRQueryExtension(display, &event_base, &error_base) &&
           XRRQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
}

}  // namespace

std::string edid_model(std::span<const unsigned char> edid) {
    constexpr unsigned char k_header[8] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    if (edid.size() < 128 || !std::equal(std::begin(k_header), std::end(k_header), edid.begin())) {
        return {};
    }
    // Four 18-byte descriptors; a display descriptor starts with three zero
    // bytes, and tag 0xfc is the name: up to 13 bytes, ended by a line feed
    // and padded with spaces.
    for (std::size_t at = 54; at + 18 <= 126; at += 18) {
        auto descriptor = edid.subspan(at, 18);
        if (descriptor[0] != 0 || descriptor[1] != 0 || descriptor[2] != 0 ||
            descriptor[3] != 0xfc) {
            continue;
        }
        std::string name;
        for (unsigned char c : descriptor.subspan(5)) {
            if (c == '\n' || c == 0) break;
            // Code page 437 in theory, ASCII in practice; anything else
            // would not be valid text for the page.
            name += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
        }
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
    return {};
}

void order_primary_first(std::vector<platform::Monitor>& monitors) {
    if (monitors.empty()) return;
    auto primary = std::ranges::find_if(monitors, &platform::Monitor::primary);
    if (primary == monitors.end()) {
        primary = std::ranges::find_if(
            monitors, [](const platform::Monitor& m) { return m.x == 0 && m.y == 0; });
    }
    if (primary == monitors.end()) primary = monitors.begin();
    for (auto& monitor : monitors)
        monitor.primary = false;
    primary->primary = true;
    std::rotate(monitors.begin(), primary, primary + 1);
}

std::vector<platform::Monitor> list_monitors(GdkDisplay* display) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    std::vector<platform::Monitor> monitors;
    if (randr_monitors_supported(xdisplay)) {
        gdk_x11_display_error_trap_push(display);
        monitors = randr_monitors(xdisplay, DefaultRootWindow(xdisplay));
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (monitors.empty()) monitors = gdk_monitors(display);
    order_primary_first(monitors);
    return monitors;
}

MonitorWatch::MonitorWatch(GdkDisplay* display, std::function<void()> changed)
    : m_display(display),
      m_root(DefaultRootWindow(gdk_x11_display_get_xdisplay(display))),
      m_changed(std::move(changed)),
      m_reported(list_monitors(display)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    int error_base = 0;
    if (!XRRQueryExtension(xdisplay, &m_randr_events, &error_base)) m_randr_events = -1;
    // A monitor made or removed with `xrandr --setmonitor` only shows as a
    // ConfigureNotify of the root window. GDK selects that, and the RandR
    // notifications of real outputs, on this same connection; the root's
    // mask is only widened should a GDK ever leave it out.
    XWindowAttributes attributes;
    if (XGetWindowAttributes(xdisplay, m_root, &attributes) &&
        (attributes.your_event_mask & StructureNotifyMask) == 0) {
        XSelectInput(xdisplay, m_root, attributes.your_event_mask | StructureNotifyMask);
    }
    gdk_window_add_filter(nullptr, &MonitorWatch::filter, this);
}

MonitorWatch::~MonitorWatch() {
    gdk_window_remove_filter(nullptr, &MonitorWatch::filter, this);
    if (m_idle != 0) g_source_remove(m_idle);
}

GdkFilterReturn MonitorWatch::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<MonitorWatch*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    const bool root_changed =
        event->type == ConfigureNotify && event->xconfigure.window == self->m_root;
    const bool randr =
        self->m_randr_events >= 0 && (event->type == self->m_randr_events + RRScreenChangeNotify ||
                                      event->type == self->m_randr_events + RRNotify);
    if ((root_changed || randr) && self->m_idle == 0) {
        self->m_idle = g_idle_add(&MonitorWatch::on_settled, self);
    }
    // GDK keeps its own monitor list from the same events.
    return GDK_FILTER_CONTINUE;
}

gboolean MonitorWatch::on_settled(gpointer data) {
    auto* self = static_cast<MonitorWatch*>(data);
    self->m_idle = 0;
    auto monitors = list_monitors(self->m_display);
    if (!std::ranges::equal(monitors, self->m_reported, same_monitor)) {
        self->m_reported = std::move(monitors);
        self->m_changed();
    }
    return G_SOURCE_REMOVE;
}

}  // namespace murra::gtk
