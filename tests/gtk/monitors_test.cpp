// Before the X headers: they define None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "gtk_monitors.h"
#include "x_client.h"

namespace murra::gtk {
namespace {

using platform::Monitor;

// The test server's screen, 2560 × 800, split as `xrandr --setmonitor` does
// it. The monitors are the other client's doing and gone after each test.
class MonitorsTest : public testing::Test {
  protected:
    ~MonitorsTest() override {
        for (const std::string& name : made)
            remove(name);
    }

    // `output` true: the monitor takes the screen's one output, which then
    // has no monitor of its own any more.
    void add(const std::string& name, int x, int width, bool primary, bool output) {
        Display* display = other.display();
        XRRScreenResources* resources = XRRGetScreenResources(display, DefaultRootWindow(display));
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output ? 1 : 0);
        monitor->name = XInternAtom(display, name.c_str(), False);
        monitor->primary = primary;
        monitor->x = x;
        monitor->y = 0;
        monitor->width = width;
        monitor->height = 800;
        monitor->mwidth = width / 4;
        monitor->mheight = 200;
        if (output) monitor->outputs[0] = resources->outputs[0];
        EXPECT_EQ(
            other.trapped([&](Display* d) { XRRSetMonitor(d, DefaultRootWindow(d), monitor); }),
            Success)
            << name;
        XRRFreeMonitors(monitor);
        XRRFreeScreenResources(resources);
        if (std::ranges::find(made, name) == made.end()) made.push_back(name);
    }

    // Removing one that is gone already is no fault here.
    void remove(const std::string& name) {
        other.trapped([&](Display* display) {
            XRRDeleteMonitor(display, DefaultRootWindow(display),
                             XInternAtom(display, name.c_str(), False));
        });
    }

    test::OtherClient other;
    std::vector<std::string> made;
};

TEST_F(MonitorsTest, ListsTheServersMonitorsByTheirOwnNamesPrimaryFirst) {
    add("RIGHT", 1280, 1280, true, false);
    add("LEFT", 0, 1280, false, true);
    const auto monitors = list_monitors(gdk_display_get_default());
    ASSERT_EQ(monitors.size(), 2U);
    // GDK would see LEFT only, and call it after its output.
    EXPECT_EQ(monitors[0].id, "RIGHT");
    EXPECT_EQ(monitors[0].name, "RIGHT");
    const std::array geometry{monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height};
    EXPECT_EQ(geometry, (std::array{1280, 0, 1280, 800}));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[1].id, "LEFT");
    EXPECT_FALSE(monitors[1].primary);

    remove("RIGHT");
    const auto left = list_monitors(gdk_display_get_default());
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].id, "LEFT");
    EXPECT_TRUE(left[0].primary);  // the one left is the primary one
}

TEST_F(MonitorsTest, ReportsAChangeOnceItHasSettledAndOnlyWhenTheListDiffers) {
    int changes = 0;
    MonitorWatch watch(gdk_display_get_default(), [&] { ++changes; });

    add("LEFT", 0, 1280, true, true);
    add("RIGHT", 1280, 1280, false, false);
    ASSERT_TRUE(test::pump_until([&] { return changes > 0; }));
    test::pump_pending();
    EXPECT_EQ(changes, 1);

    // A monitor made and gone again before the program looks: X reported
    // two changes, the list is as it was.
    add("EXTRA", 640, 1280, false, false);
    remove("EXTRA");
    test::pump_pending();
    EXPECT_EQ(changes, 1);

    remove("RIGHT");
    ASSERT_TRUE(test::pump_until([&] { return changes == 2; }));
}

TEST(OrderPrimaryFirst, TakesTheMarkedOneElseTheOneAtTheOriginElseTheFirst) {
    const auto monitor = [](std::string id, int x, bool primary) {
        return Monitor{
            .id = id, .name = id, .x = x, .y = 0, .width = 100, .height = 100, .primary = primary};
    };
    struct Case {
        std::vector<Monitor> monitors;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{monitor("A", 0, false), monitor("B", 100, true), monitor("C", 200, false)},
         {"B", "A", "C"}},
        {{monitor("A", -100, false), monitor("B", 0, false), monitor("C", 100, false)},
         {"B", "A", "C"}},
        {{monitor("A", -100, false), monitor("B", 100, false)}, {"A", "B"}},
    };
    for (const Case& c : cases) {
        auto monitors = c.monitors;
        order_primary_first(monitors);
        std::vector<std::string> order;
        for (const Monitor& m : monitors) {
            order.push_back(m.id);
            EXPECT_EQ(m.primary, &m == &monitors.front()) << m.id;
        }
        EXPECT_EQ(order, c.order);
    }
}

// A 128-byte base block with `descriptors` at the four descriptor places
// (18 bytes each; fewer leave the rest as padding).
std::vector<unsigned char> edid_block(const std::vector<std::vector<unsigned char>>& descriptors) {
    std::vector<unsigned char> block(128, 0);
    const unsigned char header[] = {0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0};
    std::copy(std::begin(header), std::end(header), block.begin());
    for (std::size_t i = 0; i < descriptors.size(); ++i) {
        std::copy(descriptors[i].begin(), descriptors[i].end(), block.begin() + 54 + 18 * i);
    }
    return block;
}

std::vector<unsigned char> display_descriptor(unsigned char tag, std::string text) {
    std::vector<unsigned char> descriptor(18, ' ');
    std::fill_n(descriptor.begin(), 5, 0);
    descriptor[3] = tag;
    std::copy(text.begin(), text.end(), descriptor.begin() + 5);
    return descriptor;
}

TEST(EdidModel, ReadsTheMonitorNameDescriptor) {
    // A timing descriptor first, as real blocks have, then the serial number.
    const std::vector<unsigned char> timing{0x02, 0x3a, 0x80, 0x18, 0x71, 0x38, 0x2d, 0x40, 0x58,
                                            0x2c, 0x45, 0x00, 0xfd, 0x1e, 0x11, 0x00, 0x00, 0x1e};
    EXPECT_EQ(edid_model(edid_block({timing, display_descriptor(0xff, "CN0123456\n"),
                                     display_descriptor(0xfc, "DELL U2719D\n")})),
              "DELL U2719D");
    // Thirteen characters fill the field: no line feed ends them.
    EXPECT_EQ(edid_model(edid_block({display_descriptor(0xfc, "ABCDEFGHIJKLM")})), "ABCDEFGHIJKLM");
    EXPECT_EQ(edid_model(edid_block({timing, display_descriptor(0xff, "CN0123456\n")})), "");
    auto broken = edid_block({display_descriptor(0xfc, "DELL U2719D\n")});
    broken[1] = 0;
    EXPECT_EQ(edid_model(broken), "");
    EXPECT_EQ(edid_model(std::vector<unsigned char>(broken.begin(), broken.begin() + 100)), "");
}

}  // namespace
}  // namespace murra::gtk
