#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string_view>
#include <vector>

#include "../desktop.h"

namespace murra::gtk {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

// What the window manager says windows may cover, as it says it on the root
// window: one work area a monitor (_GTK_WORKAREAS_Dn, which mutter sets), or
// one for the whole desktop (_NET_WORKAREA). Either may be missing.
struct WorkAreas {
    std::vector<Rect> per_monitor;
    std::optional<Rect> desktop;
};

// The work areas of the current virtual desktop, in physical pixels.
WorkAreas read_work_areas(Display* display);

// The part of `monitor` that windows may cover: its own work area where the
// window manager gives one a monitor, else the desktop's work area where
// `monitor` is the primary one. As GDK does, the desktop's one rectangle is
// not applied to the others: side by side monitors of different heights
// would lose their strips to one another's panels. The whole monitor when
// nothing applies or what applies leaves nothing of it.
Rect monitor_work_area(const platform::Monitor& monitor, const WorkAreas& areas);

// Whether a root window property of this name says where the work areas
// are, or which of them applies (the current virtual desktop).
bool is_work_area_property(std::string_view name);

}  // namespace murra::gtk
