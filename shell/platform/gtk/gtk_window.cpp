#include "gtk_window.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <cmath>

#include "../../release_bands.h"

namespace murra::gtk {
namespace {

GdkPixbuf* icon_pixbuf(const Icon& icon) {
    g_autoptr(GBytes) bytes = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    return gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4);
}

// The message target of one release on the web view: forwarding means
// letting WebKit handle the event as if the hook were not there.
class ReleaseTarget final : public NativeMessageTarget {
  public:
    ReleaseTarget(GtkWidget* window, GtkWidget* view) : m_window(window), m_view(view) {}

    std::optional<int> client_width() override {
        if (!gtk_widget_get_realized(m_view)) return std::nullopt;
        return gtk_widget_get_allocated_width(m_view) * gtk_widget_get_scale_factor(m_view);
    }
    void hide_native() override { gtk_widget_hide(m_window); }
    std::intptr_t call_previous(std::uintptr_t) override {
        m_forwarded = true;
        return 0;
    }
    bool forwarded() const { return m_forwarded; }

  private:
    GtkWidget* m_window;
    GtkWidget* m_view;
    bool m_forwarded = false;
};

// What the hook saves as the "previous procedure": on this platform it is
// WebKit's own event handling, reached by not stopping the signal.
constexpr std::uintptr_t k_webkit_handling = 1;

}  // namespace

Result<std::unique_ptr<GtkWindowImpl>> GtkWindowImpl::build(
    Backend& backend, const platform::WindowOptions& options) {
    std::unique_ptr<GtkWindowImpl> window(new GtkWindowImpl(backend, options.label));
    window->build_widgets(options);
    window->attach_web_view(options);
    if (options.visible) {
        if (auto shown = window->show(); !shown) return std::unexpected(shown.error());
    }
    return window;
}

GtkWindowImpl::~GtkWindowImpl() {
    if (m_reload_source != 0) g_source_remove(m_reload_source);
    // Signals may still arrive while GTK tears the widgets down; none of them
    // may reach this object once it is gone.
    if (m_content_manager) g_signal_handlers_disconnect_by_data(m_content_manager.get(), this);
    if (m_view) g_signal_handlers_disconnect_by_data(m_view.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
        if (!m_destroyed) gtk_widget_destroy(m_window.get());
    }
}

void GtkWindowImpl::build_widgets(const platform::WindowOptions& options) {
    // A window always on top that never takes the focus is an overlay:
    // window managers do not agree on what "above" means (mutter drops it
    // for a maximized window, openbox and KWin put an active fullscreen
    // window over it), so no window manager manages it, and it keeps its
    // own place on top.
    const bool overlay = options.always_on_top && !options.focus;
    m_window = gobject_ptr<GtkWidget>::ref(
        gtk_window_new(overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL));
    if (overlay) m_top_layer = std::make_unique<TopLayer>(m_window.get());
    GtkWindow* window = GTK_WINDOW(m_window.get());
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.inner_size.width, options.inner_size.height);
    if (options.min_inner_size) {
        GdkGeometry geometry{};
        geometry.min_width = options.min_inner_size->width;
        geometry.min_height = options.min_inner_size->height;
        gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, options.resizable);
    gtk_window_set_decorated(window, options.decorations);
    if (options.transparent) {
        // Per-pixel alpha needs an RGBA visual; without a compositor the
        // transparent parts show black, which is the best X11 can do.
        GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(m_window.get()));
        if (visual != nullptr) gtk_widget_set_visual(m_window.get(), visual);
        gtk_widget_set_app_paintable(m_window.get(), TRUE);
    }
    gtk_window_set_keep_above(window, options.always_on_top);
    gtk_window_set_keep_below(window, options.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
    if (!options.focus) {
        gtk_window_set_accept_focus(window, FALSE);
        gtk_window_set_focus_on_map(window, FALSE);
    }
    if (options.maximized) (void)maximize();
    if (const auto& icon = m_backend.config().default_window_icon) {
        g_autoptr(GdkPixbuf) pixbuf = icon_pixbuf(*icon);
        gtk_window_set_icon(window, pixbuf);
    }

    g_signal_connect(m_window.get(), "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window.get(), "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window.get(), "map-event", G_CALLBACK(on_map), this);
    g_signal_connect(m_window.get(), "window-state-event", G_CALLBACK(on_window_state), this);
}

Result<> GtkWindowImpl::show() {
    if (m_top_layer) {
        m_top_layer->show();
    } else {
        gtk_widget_show(m_window.get());
    }
    return {};
}

Result<> GtkWindowImpl::hide() {
    if (m_top_layer) {
        m_top_layer->hide();
    } else {
        gtk_widget_hide(m_window.get());
    }
    return {};
}

Result<> GtkWindowImpl::unminimize() {
    if (m_minimized) gtk_window_deiconify(GTK_WINDOW(m_window.get()));
    return {};
}

Result<> GtkWindowImpl::set_focus() {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    if (gdk_window == nullptr) return fail("the window is not realized");
    // A real server timestamp: window managers that prevent focus stealing
    // ignore requests that carry none.
    guint32 time =
        GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(GTK_WINDOW(m_window.get()), time);
    return {};
}

Result<> GtkWindowImpl::maximize() {
    // Not maximized but sized: mutter leaves a maximized window out of
    // its top layer.
    if (m_top_layer) {
        m_top_layer->fit();
    } else {
        gtk_window_maximize(GTK_WINDOW(m_window.get()));
    }
    return {};
}

Result<> GtkWindowImpl::set_ignore_cursor_events(bool ignore) {
    m_ignore_cursor = ignore;
    apply_input_shape();
    return {};
}

void GtkWindowImpl::apply_input_shape() {
    // The widget-level shape survives realize, which resets the GdkWindow's.
    if (m_ignore_cursor) {
        cairo_region_t* empty = cairo_region_create();
        gtk_widget_input_shape_combine_region(m_window.get(), empty);
        cairo_region_destroy(empty);
    } else {
        gtk_widget_input_shape_combine_region(m_window.get(), nullptr);
    }

    // The window manager's frame is a window of its own around ours and
    // would still catch the clicks; it needs the same input shape.
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window) ||
        !gtk_widget_get_mapped(m_window.get())) {
        return;  // on_map applies it once the frame exists
    }
    Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    GdkDisplay* gdk_display = gdk_window_get_display(gdk_window);
    gdk_x11_display_error_trap_push(gdk_display);
    if (XQueryTree(display, GDK_WINDOW_XID(gdk_window), &root, &parent, &children, &count)) {
        if (children != nullptr) XFree(children);
        if (parent != 0 && parent != root) {
            if (m_ignore_cursor) {
                XShapeCombineRectangles(display, parent, ShapeInput, 0, 0, nullptr, 0, ShapeSet,
                                        Unsorted);
            } else {
                XShapeCombineMask(display, parent, ShapeInput, 0, 0, None, ShapeSet);
            }
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

Result<> GtkWindowImpl::start_dragging() {
    GdkWindow* gdk_window = gtk_widget_get_window(m_window.get());
    if (gdk_window == nullptr) return fail("the window is not realized");
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("no pointer device");
    GdkModifierType mask;
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
    // Without the button held, a window manager may start a "sticky" move
    // that follows the pointer until the next click.
    if ((mask & GDK_BUTTON1_MASK) == 0) return fail("the primary mouse button is not pressed");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(m_window.get()), 1, x, y, gtk_get_current_event_time());
    return {};
}

Result<> GtkWindowImpl::set_title(std::string_view title) {
    std::string text(title);
    gtk_window_set_title(GTK_WINDOW(m_window.get()), text.c_str());
    return {};
}

Result<> GtkWindowImpl::move_to_monitor(const platform::Monitor& monitor) {
    if (m_top_layer) {
        m_top_layer->place_on(monitor);
        return {};
    }
    // A window manager's window: it maximizes a window onto the monitor it
    // is on, so it is restored and moved there, for maximize() to fill.
    // (The program moves only the overlay, which places itself.)
    GtkWindow* window = GTK_WINDOW(m_window.get());
    const int scale = gtk_widget_get_scale_factor(m_window.get());
    gtk_window_unmaximize(window);
    gtk_window_move(window, monitor.x / scale, monitor.y / scale);
    return {};
}

Result<> GtkWindowImpl::set_capture_excluded(bool excluded) {
    if (excluded) return fail(std::string(k_capture_unsupported));
    return {};
}

void GtkWindowImpl::on_window_event(platform::WindowEventHandler handler) {
    m_handlers.push_back(std::move(handler));
}

std::optional<std::uintptr_t> GtkWindowImpl::replace_procedure() {
    if (!m_view) return std::nullopt;
    if (!m_hook_installed) {
        // On the web view, not the window: the window only sees what WebKit
        // leaves over, and then the page has already had the release.
        g_signal_connect(m_view.get(), "button-release-event", G_CALLBACK(on_button_release), this);
        m_hook_installed = true;
    }
    return k_webkit_handling;
}

gboolean GtkWindowImpl::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    // Device pixels, like the client coordinates of a native message.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->m_view.get()));
    WindowMessage message{
        .left_button_up = event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY,
        .x = static_cast<int>(std::floor(event->x * scale)),
        .y = static_cast<int>(std::floor(event->y * scale)),
    };
    ReleaseTarget target(self->m_window.get(), GTK_WIDGET(self->m_view.get()));
    main_wndproc(self->m_backend, message, target);
    return target.forwarded() ? FALSE : TRUE;
}

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    platform::WindowEvent event(platform::WindowEvent::Kind::close_requested);
    // Copied: a handler may register another one.
    auto handlers = self->m_handlers;
    for (auto& handler : handlers)
        handler(event);
    return event.close_prevented() ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->m_destroyed = true;
    // Deletes self: nothing may touch it afterwards.
    self->m_backend.forget_window(self->m_label);
}

gboolean GtkWindowImpl::on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    if (self->m_ignore_cursor) self->apply_input_shape();
    if (self->m_top_layer) self->m_top_layer->mapped();
    return FALSE;
}

gboolean GtkWindowImpl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<GtkWindowImpl*>(data);
    self->m_minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    return FALSE;
}

}  // namespace murra::gtk
