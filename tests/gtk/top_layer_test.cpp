// Before the X headers: they define None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

#include "gtk_top_layer.h"
#include "x_client.h"

namespace murra::gtk {
namespace {

// An unmanaged window kept on top, and windows of another program mapped
// over it: on the test's server no window manager runs, so every window is
// stacked exactly where its program puts it.
class TopLayerTest : public testing::Test {
  protected:
    TopLayerTest() : window(gtk_window_new(GTK_WINDOW_POPUP)) {
        composite(true);
        g_object_ref_sink(window);
        layer.emplace(window);
        layer->fit();
        g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                             static_cast<TopLayer*>(data)->mapped();
                             return FALSE;
                         }),
                         &*layer);
        layer->show();
        // Mapped at the server, before another program's windows come.
        test::pump_pending();
    }
    ~TopLayerTest() override {
        layer.reset();
        gtk_widget_destroy(window);
        g_object_unref(window);
        Display* d = other.display();
        XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), None, CurrentTime);
        for (::Window made : windows)
            XDestroyWindow(d, made);
        XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False));
        XSync(d, False);
        test::pump_pending();
    }

    ::Window own() const { return GDK_WINDOW_XID(gtk_widget_get_window(window)); }

    // The other program takes or gives up the compositing manager's
    // selection, as a compositor does when it starts or stops.
    void composite(bool on) {
        Display* d = other.display();
        if (compositor == 0) {
            compositor = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
            windows.push_back(compositor);
        }
        XSetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False), on ? compositor : None,
                           CurrentTime);
        XSync(d, False);
    }
    bool viewable() const {
        XWindowAttributes attributes;
        return XGetWindowAttributes(other.display(), own(), &attributes) &&
               attributes.map_state == IsViewable;
    }

    // A window of the other program, mapped on top of everything; with
    // `managed` false, one that asks no window manager (a menu, a locker).
    ::Window map_other(bool managed) {
        Display* d = other.display();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = managed ? False : True;
        const ::Window made =
            XCreateWindow(d, DefaultRootWindow(d), 100, 100, 300, 200, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(d, made);
        XSync(d, False);
        windows.push_back(made);
        return made;
    }

    // The root's children, bottom first.
    std::vector<::Window> stack() const {
        Display* d = other.display();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
        std::vector<::Window> order(children, children + count);
        if (children != nullptr) XFree(children);
        return order;
    }

    std::ptrdiff_t place(::Window w) const {
        auto order = stack();
        return std::ranges::find(order, w) - order.begin();
    }

    bool above(::Window a, ::Window b) const { return place(a) > place(b); }

    test::OtherClient other;
    std::vector<::Window> windows;
    ::Window compositor = 0;
    GtkWidget* window;
    std::optional<TopLayer> layer;
};

TEST_F(TopLayerTest, GoesBackOverAManagedWindowButNeverOverAnUnmanagedOne) {
    const ::Window game = map_other(true);
    EXPECT_TRUE(test::pump_until([&] { return above(own(), game); }));

    // A menu or a screen locker of another program stays above it, whatever
    // moves beneath.
    const ::Window locker = map_other(false);
    XMoveWindow(other.display(), game, 120, 120);
    XSync(other.display(), False);
    test::pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(above(locker, own()));

    // A window raised later, as window managers raise one, under the
    // unmanaged ones: the overlay goes over it, and stays under them.
    const ::Window meeting = map_other(true);
    XWindowChanges under{};
    under.sibling = locker;
    under.stack_mode = Below;
    XConfigureWindow(other.display(), meeting, CWSibling | CWStackMode, &under);
    XSync(other.display(), False);
    EXPECT_TRUE(test::pump_until([&] { return above(own(), meeting); }));
    EXPECT_TRUE(above(locker, own()));

    // Hidden and shown again, as the overlay is when the user leaves voice
    // and comes back: an unmanaged window keeps its old place when mapped.
    gtk_widget_hide(window);
    test::pump_pending();
    XConfigureWindow(other.display(), game, CWSibling | CWStackMode, &under);
    XSync(other.display(), False);
    layer->show();
    EXPECT_TRUE(test::pump_until([&] { return above(own(), game); }));
    EXPECT_TRUE(above(locker, own()));
}

TEST_F(TopLayerTest, HidesWhileNoCompositorRunsAndComesBackWithIt) {
    ASSERT_TRUE(viewable());
    // Without a compositor its transparent pixels would be black.
    composite(false);
    EXPECT_TRUE(test::pump_until([&] { return !viewable(); }));
    composite(true);
    EXPECT_TRUE(test::pump_until([&] { return viewable(); }));

    // Hidden by the program meanwhile, it stays hidden when compositing returns.
    composite(false);
    EXPECT_TRUE(test::pump_until([&] { return !viewable(); }));
    layer->hide();
    composite(true);
    test::pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(viewable());
    // And shown while there is none, it comes once there is.
    composite(false);
    test::pump_pending();
    layer->show();
    test::pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(viewable());
    composite(true);
    EXPECT_TRUE(test::pump_until([&] { return viewable(); }));
}

TEST_F(TopLayerTest, CoversTheWorkAreaAndFollowsIt) {
    auto geometry = [&] {
        int x = 0, y = 0, width = 0, height = 0;
        gdk_window_get_geometry(gtk_widget_get_window(window), &x, &y, &width, &height);
        return std::vector{x, y, width, height};
    };
    const int screen_width = WidthOfScreen(DefaultScreenOfDisplay(other.display()));
    const int screen_height = HeightOfScreen(DefaultScreenOfDisplay(other.display()));
    EXPECT_TRUE(test::pump_until([&] {
        return geometry() == std::vector{0, 0, screen_width, screen_height};
    }));

    // A panel along the top appears.
    const long area[] = {0, 40, screen_width, screen_height - 40};
    Display* d = other.display();
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char*>(area), 4);
    XSync(d, False);
    EXPECT_TRUE(test::pump_until([&] {
        return geometry() == std::vector{0, 40, screen_width, screen_height - 40};
    }));
}

}  // namespace
}  // namespace murra::gtk
