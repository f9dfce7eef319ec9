#include "gtk_work_area.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <string>

namespace murra::gtk {
namespace {

// A CARDINAL[] property of the root window, or nothing where it is missing.
std::optional<std::vector<long>> root_cardinals(Display* display, const char* name) {
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom, 0, 4096, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    std::optional<std::vector<long>> values;
    // Format 32 comes as longs from Xlib, whatever their size on the wire.
    if (type == XA_CARDINAL && format == 32 && data != nullptr) {
        const auto* longs = reinterpret_cast<const long*>(data);
        values.emplace(longs, longs + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

long current_desktop(Display* display) {
    auto desktop = root_cardinals(display, "_NET_CURRENT_DESKTOP");
    return desktop && !desktop->empty() ? (*desktop)[0] : 0;
}

std::optional<Rect> intersection(const Rect& a, const Rect& b) {
    const int x = std::max(a.x, b.x);
    const int y = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width);
    const int bottom = std::min(a.y + a.height, b.y + b.height);
    if (right <= x || bottom <= y) return std::nullopt;
    return Rect{x, y, right - x, bottom - y};
}

}  // namespace

WorkAreas read_work_areas(Display* display) {
    WorkAreas areas;
    const long desktop = current_desktop(display);
    const std::string per_monitor = "_GTK_WORKAREAS_D" + std::to_string(desktop);
    if (auto values = root_cardinals(display, per_monitor.c_str())) {
        for (std::size_t i = 0; i + 4 <= values->size(); i += 4) {
            areas.per_monitor.push_back({int((*values)[i]), int((*values)[i + 1]),
                                         int((*values)[i + 2]), int((*values)[i + 3])});
        }
    }
    if (auto values = root_cardinals(display, "_NET_WORKAREA")) {
        const std::size_t at = std::size_t(std::max(desktop, 0L)) * 4;
        if (at + 4 <= values->size()) {
            areas.desktop = Rect{int((*values)[at]), int((*values)[at + 1]), int((*values)[at + 2]),
                                 int((*values)[at + 3])};
        }
    }
    return areas;
}

Rect monitor_work_area(const platform::Monitor& monitor, const WorkAreas& areas) {
    const Rect whole{monitor.x, monitor.y, monitor.width, monitor.height};
    // The largest overlap: a per-monitor list is one rectangle a monitor,
    // and only the monitor's own one overlaps it by more than an edge.
    std::optional<Rect> best;
    for (const Rect& area : areas.per_monitor) {
        auto part = intersection(whole, area);
        if (part && (!best || part->width * part->height > best->width * best->height)) best = part;
    }
    if (best) return *best;
    if (monitor.primary && areas.desktop) {
        if (auto part = intersection(whole, *areas.desktop)) return *part;
    }
    return whole;
}

bool is_work_area_property(std::string_view name) {
    return name == "_NET_WORKAREA" || name == "_NET_CURRENT_DESKTOP" ||
           name.starts_with("_GTK_WORKAREAS_D");
}

}  // namespace murra::gtk
