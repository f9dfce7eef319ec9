#include "gtk_top_layer.h"

#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <ranges>
#include <span>
#include <utility>

#include "../../log.h"
#include "gtk_monitors.h"

namespace murra::gtk {
namespace {

std::int64_t now_ms() {
    return g_get_monotonic_time() / 1000;
}

bool contains(const platform::Monitor& monitor, int x, int y) {
    return x >= monitor.x && x < monitor.x + monitor.width && y >= monitor.y &&
           y < monitor.y + monitor.height;
}

}  // namespace

TopLayer::TopLayer(GtkWidget* window)
    : m_window(window),
      m_display(gtk_widget_get_display(window)),
      m_xdisplay(gdk_x11_display_get_xdisplay(m_display)),
      m_root(DefaultRootWindow(m_xdisplay)) {
    int error_base = 0;
    if (!XRRQueryExtension(m_xdisplay, &m_randr_events, &error_base)) m_randr_events = -1;
    // The root's substructure tells of every window mapped, moved or
    // restacked; its properties of the work areas. GDK selects a mask of its
    // own on this connection, which is widened, never narrowed.
    constexpr long k_mask = SubstructureNotifyMask | StructureNotifyMask | PropertyChangeMask;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_xdisplay, m_root, &attributes) &&
        (attributes.your_event_mask & k_mask) != k_mask) {
        XSelectInput(m_xdisplay, m_root, attributes.your_event_mask | k_mask);
    }
    gdk_window_add_filter(nullptr, &TopLayer::filter, this);
    g_signal_connect(gtk_widget_get_screen(window), "composited-changed",
                     G_CALLBACK(on_composited_changed), this);
}

TopLayer::~TopLayer() {
    g_signal_handlers_disconnect_by_data(gtk_widget_get_screen(m_window), this);
    gdk_window_remove_filter(nullptr, &TopLayer::filter, this);
    if (m_restack_source != 0) g_source_remove(m_restack_source);
    if (m_refit_source != 0) g_source_remove(m_refit_source);
}

::Window TopLayer::xid() const {
    GdkWindow* window = gtk_widget_get_window(m_window);
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : None;
}

void TopLayer::place_on(const platform::Monitor& monitor) {
    m_monitor_id = monitor.id;
    fit();
}

void TopLayer::fit() {
    std::vector<platform::Monitor> monitors = list_monitors(m_display);
    if (monitors.empty()) return;
    auto chosen = monitors.end();
    if (m_monitor_id) {
        chosen = std::ranges::find(monitors, *m_monitor_id, &platform::Monitor::id);
    } else {
        ::Window root = 0, child = 0;
        int x = 0, y = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (XQueryPointer(m_xdisplay, m_root, &root, &child, &x, &y, &wx, &wy, &mask)) {
            chosen = std::ranges::find_if(
                monitors, [&](const platform::Monitor& m) { return contains(m, x, y); });
        }
        if (chosen != monitors.end()) m_monitor_id = chosen->id;
    }
    // A monitor unplugged: the primary one (listed first) until it returns.
    if (chosen == monitors.end()) chosen = monitors.begin();

    gdk_x11_display_error_trap_push(m_display);
    const Rect area = monitor_work_area(*chosen, read_work_areas(m_xdisplay));
    gdk_x11_display_error_trap_pop_ignored(m_display);
    if (m_placed == area) return;
    m_placed = area;
    apply_placement();
}

void TopLayer::apply_placement() {
    if (!m_placed) return;
    const int scale = gtk_widget_get_scale_factor(m_window);
    const int x = m_placed->x / scale, y = m_placed->y / scale;
    const int width = std::max(1, m_placed->width / scale);
    const int height = std::max(1, m_placed->height / scale);
    // GTK's own record, which it applies when it maps the window, and the
    // X window itself: a popup that GTK maps for the first time has been
    // seen at the screen's origin on a monitor that has no output of its
    // own, whatever it was told before.
    gtk_window_move(GTK_WINDOW(m_window), x, y);
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
    if (GdkWindow* window = gtk_widget_get_window(m_window)) {
        gdk_window_move_resize(window, x, y, width, height);
    }
}

void TopLayer::mapped() {
    restack_soon();
}

bool TopLayer::is_work_area_atom(Atom atom) {
    auto known = m_work_area_atoms.find(atom);
    if (known != m_work_area_atoms.end()) return known->second;
    bool work_area = false;
    if (char* name = XGetAtomName(m_xdisplay, atom); name != nullptr) {
        work_area = is_work_area_property(name);
        XFree(name);
    }
    m_work_area_atoms.emplace(atom, work_area);
    return work_area;
}

GdkFilterReturn TopLayer::filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<TopLayer*>(data);
    const auto* event = static_cast<const XEvent*>(native);
    const bool randr =
        self->m_randr_events >= 0 && (event->type == self->m_randr_events + RRScreenChangeNotify ||
                                      event->type == self->m_randr_events + RRNotify);
    bool refit = randr;
    if (event->xany.window == self->m_root) {
        switch (event->type) {
            case ConfigureNotify:
                // The root's own: the screen changed size. A child's: a
                // window moved, resized or restacked.
                if (event->xconfigure.window == self->m_root) {
                    refit = true;
                } else {
                    self->restack_soon();
                }
                break;
            case MapNotify:
            case ReparentNotify:
            case CirculateNotify:
                self->restack_soon();
                break;
            case PropertyNotify:
                refit = self->is_work_area_atom(event->xproperty.atom);
                break;
            default:
                break;
        }
    }
    if (refit && self->m_refit_source == 0)
        self->m_refit_source = g_idle_add(&TopLayer::on_refit_due, self);
    return GDK_FILTER_CONTINUE;
}

void TopLayer::restack_soon(guint delay_ms) {
    // Once a burst of events; a pending pause is not cut short by them.
    if (m_restack_source != 0) return;
    m_restack_source = delay_ms == 0 ? g_idle_add(&TopLayer::on_restack_due, this)
                                     : g_timeout_add(delay_ms, &TopLayer::on_restack_due, this);
}

gboolean TopLayer::on_restack_due(gpointer data) {
    auto* self = static_cast<TopLayer*>(data);
    self->m_restack_source = 0;
    self->restack();
    return G_SOURCE_REMOVE;
}

gboolean TopLayer::on_refit_due(gpointer data) {
    auto* self = static_cast<TopLayer*>(data);
    self->m_refit_source = 0;
    self->fit();
    return G_SOURCE_REMOVE;
}

std::optional<::Window> TopLayer::highest_managed(::Window self, bool only_above) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_xdisplay, m_root, &root, &parent, &children, &count)) return std::nullopt;
    std::span<::Window> stack(children, count);  // bottom first
    if (only_above) {
        auto at = std::ranges::find(stack, self);
        stack = at == stack.end() ? std::span<::Window>() : stack.subspan(at - stack.begin() + 1);
    }
    // From the top down to the first window that a window manager manages:
    // the unmanaged ones above it stay above.
    std::optional<::Window> found;
    for (::Window window : stack | std::views::reverse) {
        XWindowAttributes attributes;
        if (window != self && XGetWindowAttributes(m_xdisplay, window, &attributes) &&
            attributes.map_state == IsViewable && attributes.c_class == InputOutput &&
            !attributes.override_redirect) {
            found = window;
            break;
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

void TopLayer::stack_above(::Window self, std::optional<::Window> sibling) {
    XWindowChanges changes{};
    changes.stack_mode = sibling ? Above : Below;
    if (sibling) changes.sibling = *sibling;
    XConfigureWindow(m_xdisplay, self, sibling ? CWSibling | CWStackMode : CWStackMode, &changes);
}

void TopLayer::show() {
    const bool was_shown = std::exchange(m_shown, true);
    if (gdk_screen_is_composited(gtk_widget_get_screen(m_window))) {
        map_above();
    } else if (!was_shown) {
        log_line("murra: no compositing manager runs: the overlay stays hidden until one does");
    }
}

void TopLayer::hide() {
    m_shown = false;
    gtk_widget_hide(m_window);
}

void TopLayer::on_composited_changed(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<TopLayer*>(data);
    if (!self->m_shown) return;
    // KWin suspends compositing for a window that asks to bypass it, as
    // games do; the overlay comes back when compositing does.
    if (gdk_screen_is_composited(screen)) {
        if (!gtk_widget_get_visible(self->m_window)) self->map_above();
    } else {
        log_line("murra: compositing stopped: the overlay is hidden until it runs again");
        gtk_widget_hide(self->m_window);
    }
}

void TopLayer::map_above() {
    // GTK raises a window it maps, over screen lockers and menus too: the
    // place it belongs is read before, and taken in the same burst of
    // requests, before the first frame can be drawn.
    gdk_x11_display_error_trap_push(m_display);
    const ::Window before = xid();
    const std::optional<::Window> below = highest_managed(before, false);
    gtk_widget_show(m_window);
    apply_placement();
    if (const ::Window self = xid(); self != None) stack_above(self, below);
    gdk_x11_display_error_trap_pop_ignored(m_display);
}

void TopLayer::restack() {
    const ::Window self = xid();
    if (self == None || !gtk_widget_get_mapped(m_window)) return;
    // Windows come and go while the stack is read; one that went is no fault.
    gdk_x11_display_error_trap_push(m_display);
    if (const std::optional<::Window> over = highest_managed(self, true)) {
        if (const std::int64_t wait = m_budget.wait_before_raise(now_ms()); wait > 0) {
            restack_soon(static_cast<guint>(wait));
        } else {
            stack_above(self, over);
        }
    }
    gdk_x11_display_error_trap_pop_ignored(m_display);
}

}  // namespace murra::gtk
