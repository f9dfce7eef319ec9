// Before the X headers: they define None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <vector>

#include "gtk_work_area.h"
#include "x_client.h"

namespace murra::gtk {
namespace {

using platform::Monitor;

// The two monitors stand side by side: LEFT ends at x 1280, where RIGHT begins, and together they
// span 3200 × 1080. The last field marks the primary one.
const Monitor k_left{"LEFT", "LEFT", 0, 0, 1280, 800, true};
const Monitor k_right{"RIGHT", "RIGHT", 1280, 0, 1920, 1080, false};

TEST(MonitorWorkArea, TakesTheMonitorsOwnAreaElseTheDesktopsOnThePrimaryOne) {
    struct Case {
        const char* what;
        Monitor monitor;
        WorkAreas areas;
        Rect expected;
    };
    const Rect top_bar_left{0, 32, 1280, 768};
    const Rect dock_right{1280, 0, 1920, 1000};
    // The desktop's area {0, 32, 3200, 1048} reaches from y 32 to 1080. Cut to LEFT, which is 1280
    // wide and ends at y 800, it leaves {0, 32, 1280, 768}. The top bar's area shares only the
    // line x = 1280 with RIGHT, an overlap of no width, so it is passed over for the next one.
    for (const Case& c : {
             Case{"nothing said: the whole monitor", k_left, {}, {0, 0, 1280, 800}},
             Case{"one a monitor, in any order",
                  k_right,
                  {{top_bar_left, dock_right}, {}},
                  dock_right},
             Case{"one a monitor wins over the desktop's",
                  k_left,
                  {{top_bar_left}, Rect{0, 0, 3200, 1000}},
                  top_bar_left},
             Case{"the desktop's, cut to the primary monitor",
                  k_left,
                  {{}, Rect{0, 32, 3200, 1048}},
                  {0, 32, 1280, 768}},
             Case{"the desktop's is not applied to another monitor",
                  k_right,
                  {{}, Rect{0, 32, 3200, 1048}},
                  {1280, 0, 1920, 1080}},
             Case{"a per-monitor area that only touches the edge is not the monitor's",
                  k_right,
                  {{top_bar_left, Rect{1280, 40, 1920, 1040}}, {}},
                  {1280, 40, 1920, 1040}},
             Case{"an area off the monitor leaves it whole",
                  k_left,
                  {{}, Rect{5000, 0, 10, 10}},
                  {0, 0, 1280, 800}},
         }) {
        EXPECT_EQ(monitor_work_area(c.monitor, c.areas), c.expected) << c.what;
    }
}

TEST(WorkAreaProperty, KnowsTheNamesThatMoveTheWorkArea) {
    for (const char* name :
         {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_GTK_WORKAREAS_D0", "_GTK_WORKAREAS_D12"}) {
        EXPECT_TRUE(is_work_area_property(name)) << name;
    }
    // The last name is a known one with a letter added: _NET_WORKAREA must match whole, unlike
    // _GTK_WORKAREAS_D, which takes any of the desktop numbers above.
    for (const char* name : {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST_STACKING", "_NET_WORKAREAS"}) {
        EXPECT_FALSE(is_work_area_property(name)) << name;
    }
}

// The root window's properties as a window manager sets them, removed again
// after each test.
class WorkAreasOnTheRoot : public testing::Test {
  protected:
    // Root window properties outlive the client that set them, so without this the next test would
    // start with them. A property newly set by a test has to be added to this list; deleting an
    // absent one does no harm.
    ~WorkAreasOnTheRoot() override {
        for (const char* name : {"_NET_WORKAREA", "_NET_CURRENT_DESKTOP", "_GTK_WORKAREAS_D1"}) {
            XDeleteProperty(display(), DefaultRootWindow(display()),
                            XInternAtom(display(), name, False));
        }
        XSync(display(), False);
    }

    Display* display() const { return other.display(); }

    // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, hence the
    // element type. The count is in elements, not bytes.
    void set(const char* name, std::vector<long> values) {
        XChangeProperty(display(), DefaultRootWindow(display()),
                        XInternAtom(display(), name, False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
        XSync(display(), False);
    }

    // Setting, reading and cleaning up share this connection. As a member it is destroyed only
    // after the destructor's body has used it.
    test::OtherClient other;
};

TEST_F(WorkAreasOnTheRoot, ReadsTheCurrentDesktopsAreas) {
    // Absent properties read as an empty list and no value, not as a rectangle of zeros.
    EXPECT_TRUE(read_work_areas(display()).per_monitor.empty());
    EXPECT_FALSE(read_work_areas(display()).desktop.has_value());

    set("_NET_WORKAREA", {0, 0, 3200, 1080, 0, 32, 3200, 1048});
    EXPECT_EQ(read_work_areas(display()).desktop,
              (Rect{0, 0, 3200, 1080}));  // desktop 0 by default
    set("_NET_CURRENT_DESKTOP", {1});
    set("_GTK_WORKAREAS_D1", {0, 32, 1280, 768, 1280, 0, 1920, 1000, 7});  // a stray value
    // Desktop 1 takes the second group of four in _NET_WORKAREA and the property whose name ends
    // in D1. The nine values there make two rectangles, and the ninth is dropped.
    const WorkAreas areas = read_work_areas(display());
    EXPECT_EQ(areas.desktop, (Rect{0, 32, 3200, 1048}));
    EXPECT_EQ(areas.per_monitor, (std::vector<Rect>{{0, 32, 1280, 768}, {1280, 0, 1920, 1000}}));

    // A desktop the list has no entry for: none.
    set("_NET_CURRENT_DESKTOP", {2});
    // Desktop 2 would need a third group of four, but the list holds eight values.
    EXPECT_FALSE(read_work_areas(display()).desktop.has_value());
}

}  // namespace
}  // namespace murra::gtk
