// The user's own window for the stacking tests: a game or a meeting stands in
// as one plain colour, on X11 or as a native Wayland client (GDK_BACKEND).
//
//   murra-test-window TITLE COLOUR
//
// Prints, one line each:
//   "ready XID" once it is on screen (XID 0 on Wayland);
//   "press X Y" for every button press, in the window's own coordinates;
//   "active" and "inactive" when it gains and loses the focus: the keyboard's,
//   and on Wayland the compositor's word that it is the activated window (a
//   headless compositor has no keyboard to give);
//   "size W H" whenever its size changes.
// Reads commands on standard input: "fullscreen", "unfullscreen", "present".

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

GdkRGBA g_colour;
int g_width = 0;
int g_height = 0;

void say(const char* format, ...) G_GNUC_PRINTF(1, 2);
void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer) {
    gdk_cairo_set_source_rgba(cr, &g_colour);
    cairo_paint(cr);
    return TRUE;
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer) {
    if (event->type == GDK_BUTTON_PRESS) say("press %d %d", int(event->x), int(event->y));
    return TRUE;
}

bool g_active = false;
bool g_focused = false;  // as the window system's state says

void report_focus(GtkWindow* window) {
    const bool active = gtk_window_is_active(window) || g_focused;
    if (active == g_active) return;
    g_active = active;
    say(active ? "active" : "inactive");
}

void on_active(GObject* window, GParamSpec*, gpointer) {
    report_focus(GTK_WINDOW(window));
}

gboolean on_state(GtkWidget* window, GdkEventWindowState* event, gpointer) {
#ifdef GDK_WINDOWING_WAYLAND
    // On X11 GDK calls every window focused whose window manager does not
    // say which one is.
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(window))) {
        g_focused = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0;
    }
#endif
    report_focus(GTK_WINDOW(window));
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer) {
    if (event->width != g_width || event->height != g_height) {
        g_width = event->width;
        g_height = event->height;
        say("size %d %d", g_width, g_height);
    }
    return FALSE;
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
    unsigned long xid = 0;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (GDK_IS_X11_WINDOW(gdk_window)) xid = GDK_WINDOW_XID(gdk_window);
#endif
    say("ready 0x%lx", xid);
    return FALSE;
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer data) {
    GtkWindow* window = GTK_WINDOW(data);
    g_autofree char* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    g_strstrip(line);
    if (std::strcmp(line, "fullscreen") == 0) gtk_window_fullscreen(window);
    if (std::strcmp(line, "unfullscreen") == 0) gtk_window_unfullscreen(window);
    if (std::strcmp(line, "present") == 0) gtk_window_present(window);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3 || !gdk_rgba_parse(&g_colour, argv[2])) {
        std::fprintf(stderr, "usage: murra-test-window TITLE COLOUR\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
    g_signal_connect(window, "button-press-event", G_CALLBACK(on_press), nullptr);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), nullptr);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_command, window);
    gtk_widget_show(window);
    gtk_main();
    return 0;
}
