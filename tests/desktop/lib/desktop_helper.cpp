// What the desktop tests need of X11 and D-Bus that no command-line tool
// offers:
//
//   murra-desktop-helper selection-owner NAME
//       prints the window that owns the selection NAME (_NET_SYSTEM_TRAY_S0,
//       _NET_WM_CM_S0) and exits 0, or exits 1 when nobody owns it;
//   murra-desktop-helper stacking
//       prints the viewable children of the root window from the bottom up,
//       one a line: "WINDOW CLIENT OVERRIDE", the client being the window
//       inside it that carries WM_STATE (the child itself if none does) and
//       OVERRIDE 1 for a window no window manager manages;
//   murra-desktop-helper status-watcher [REFUSALS]
//       serves org.kde.StatusNotifierWatcher on the session bus, with a host
//       registered, until it is stopped; prints "ready" once it owns the
//       name and "registered SERVICE" for every item that registers. The
//       first REFUSALS registrations (a number or "all"; none by default)
//       are refused with UnknownObject, as a watcher that owns its name
//       before it serves it does, and print "refused";
//   murra-desktop-helper kwin-screenshot X Y WIDTH HEIGHT FILE
//       asks KWin on the session bus for the screen's rectangle
//       (org.kde.KWin.ScreenShot2, which answers anyone when KWin runs with
//       KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1) and writes it to FILE as a
//       binary PPM;
//   murra-desktop-helper shell-screenshot FILE
//       asks GNOME Shell on the session bus for the whole screen
//       (org.gnome.Shell.Screenshot), which it writes to FILE as PNG. The
//       shell answers only the holders of a few names: this takes one of
//       them, org.gnome.Screenshot, first;
//   murra-desktop-helper grab-key COMBINATION
//       holds a key grab on the root window for COMBINATION ("ctrl+alt+t":
//       modifiers ctrl, alt, shift, super, then a keysym name), as another
//       program's global shortcut would, until it is stopped; prints
//       "grabbed" once the server has granted it, exits 1 when it is refused.

#include <X11/Xlib.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int selection_owner(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, name, False));
    if (owner != None) std::printf("0x%lx\n", owner);
    XCloseDisplay(display);
    return owner != None ? 0 : 1;
}

// The first window at or below `window` that a window manager took on.
Window client_of(Display* display, Window window, Atom wm_state) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success) {
        if (data != nullptr) XFree(data);
        if (type != None) return window;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == None; ++i)
            found = client_of(display, children[i], wm_state);
        if (children != nullptr) XFree(children);
    }
    return found;
}

int stacking() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    // Windows come and go while the tree is read; one that went is skipped.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n)) return 2;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        const Window client = client_of(display, children[i], wm_state);
        std::printf("0x%lx 0x%lx %d\n", children[i], client != None ? client : children[i],
                    attributes.override_redirect ? 1 : 0);
    }
    if (children != nullptr) XFree(children);
    XCloseDisplay(display);
    return 0;
}

constexpr const char* k_watcher_xml = R"xml(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
</node>)xml";

std::vector<std::string> g_items;
long g_refusals = 0;

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0 && g_refusals > 0) {
        --g_refusals;
        std::printf("refused\n");
        std::fflush(stdout);
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownObject", "not served yet");
        return;
    }
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // A path alone names an object of the sender, as hosts accept it.
        std::string item = service[0] == '/' ? std::string(sender) + service : service;
        g_items.push_back(item);
        g_dbus_connection_emit_signal(
            connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
        std::printf("registered %s\n", item.c_str());
        std::fflush(stdout);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer) {
    if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) {
        return g_variant_new_boolean(TRUE);
    }
    if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const std::string& item : g_items)
        g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

int status_watcher() {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "status-watcher: %s\n", error->message);
        return 2;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_watcher_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(
        connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const char*, gpointer) { std::exit(3); }, nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}

int kwin_screenshot(int x, int y, int width, int height, const char* file) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "kwin-screenshot: %s\n", error->message);
        return 2;
    }
    int ends[2];
    if (pipe(ends) != 0) return 2;
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the write end
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureArea", g_variant_new("(iiuua{sv}h)", x, y, width, height, &options, 0),
        G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fds, nullptr, nullptr, &error);
    g_object_unref(fds);  // closes our copy of the write end: KWin's ends the image
    if (reply == nullptr) {
        std::fprintf(stderr, "kwin-screenshot: %s\n", error->message);
        return 2;
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    guint32 image_width = 0, image_height = 0, stride = 0, format = 0;
    g_variant_lookup(results, "width", "u", &image_width);
    g_variant_lookup(results, "height", "u", &image_height);
    g_variant_lookup(results, "stride", "u", &stride);
    g_variant_lookup(results, "format", "u", &format);
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        data.insert(data.end(), chunk, chunk + got);
    close(ends[0]);
    // QImage's formats: 4, 5 and 6 are 32-bit words 0xAARRGGBB (B, G, R, A
    // in memory here); 16 to 18 are the bytes R, G, B, A.
    const bool words = format >= 4 && format <= 6;
    const bool bytes = format >= 16 && format <= 18;
    if ((!words && !bytes) || data.size() < std::size_t(stride) * image_height) {
        std::fprintf(stderr, "kwin-screenshot: format %u, %zu bytes for %ux%u\n", format,
                     data.size(), image_width, image_height);
        return 2;
    }
    FILE* out = std::fopen(file, "wb");
    if (out == nullptr) return 2;
    std::fprintf(out, "P6\n%u %u\n255\n", image_width, image_height);
    for (guint32 row = 0; row < image_height; ++row) {
        for (guint32 column = 0; column < image_width; ++column) {
            const unsigned char* pixel = &data[std::size_t(row) * stride + column * 4];
            const unsigned char rgb[3] = {words ? pixel[2] : pixel[0], pixel[1],
                                          words ? pixel[0] : pixel[2]};
            std::fwrite(rgb, 1, 3, out);
        }
    }
    std::fclose(out);
    std::printf("%u %u\n", image_width, image_height);
    return 0;
}

int shell_screenshot(const char* file) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection == nullptr) {
        std::fprintf(stderr, "shell-screenshot: %s\n", error->message);
        return 2;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u /* do not queue */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) {
        std::fprintf(stderr, "shell-screenshot: %s\n", error->message);
        return 2;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
        "org.gnome.Shell.Screenshot", "Screenshot", g_variant_new("(bbs)", FALSE, FALSE, file),
        G_VARIANT_TYPE("(bs)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        std::fprintf(stderr, "shell-screenshot: %s\n", error->message);
        return 2;
    }
    gboolean success = FALSE;
    g_variant_get(reply, "(b&s)", &success, nullptr);
    return success ? 0 : 1;
}

int g_x_error = 0;

// The modifier bit of a name, on the usual keyboard map of a test server.
unsigned int modifier_mask(const std::string& name) {
    if (name == "ctrl") return ControlMask;
    if (name == "alt") return Mod1Mask;
    if (name == "shift") return ShiftMask;
    if (name == "super") return Mod4Mask;
    return 0;
}

int grab_key(const std::string& combination) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    unsigned int modifiers = 0;
    std::string rest = combination;
    for (std::size_t plus; (plus = rest.find('+')) != std::string::npos;) {
        const std::string name = rest.substr(0, plus);
        rest.erase(0, plus + 1);
        if (modifier_mask(name) == 0) return 2;
        modifiers |= modifier_mask(name);
    }
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(rest.c_str()));
    if (code == 0) return 2;
    XSetErrorHandler([](Display*, XErrorEvent* error) {
        g_x_error = error->error_code;
        return 0;
    });
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display, False);
    if (g_x_error != 0) return 1;
    std::printf("grabbed\n");
    std::fflush(stdout);
    // The grab lasts as long as the connection: until the test stops us.
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc >= 2 ? argv[1] : "";
    if (command == "selection-owner" && argc == 3) return selection_owner(argv[2]);
    if (command == "stacking" && argc == 2) return stacking();
    if (command == "status-watcher" && argc <= 3) {
        if (argc == 3) {
            const std::string refusals = argv[2];
            g_refusals = refusals == "all" ? LONG_MAX : std::strtol(argv[2], nullptr, 10);
        }
        return status_watcher();
    }
    if (command == "grab-key" && argc == 3) return grab_key(argv[2]);
    if (command == "shell-screenshot" && argc == 3) return shell_screenshot(argv[2]);
    if (command == "kwin-screenshot" && argc == 7) {
        return kwin_screenshot(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                               std::atoi(argv[5]), argv[6]);
    }
    std::fprintf(stderr,
                 "usage: murra-desktop-helper selection-owner NAME|stacking|status-watcher "
                 "[REFUSALS]|kwin-screenshot X Y WIDTH HEIGHT FILE|shell-screenshot FILE|grab-key "
                 "COMBINATION\n");
    return 2;
}
