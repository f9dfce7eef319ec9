#include "gtk_tray.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <set>
#include <string>

#include "gtk_status_notifier.h"

namespace murra::gtk {
namespace {

constexpr const char* k_item_id_key = "murra-item-id";

// Whether an XEmbed tray manager owns the tray selection of this screen.
bool xembed_tray_present() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)) != None;
}

platform::MouseButton button_of(const GdkEventButton* event) {
    switch (event->button) {
        case GDK_BUTTON_SECONDARY:
            return platform::MouseButton::right;
        case GDK_BUTTON_MIDDLE:
            return platform::MouseButton::middle;
        default:
            return platform::MouseButton::left;
    }
}

}  // namespace

Result<platform::MenuItem> Backend::create_menu_item(std::string id, std::string text, bool enabled,
                                                     std::optional<std::string> accelerator) {
    if (id.empty()) return fail("a menu item needs an id");
    if (accelerator) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator->c_str(), &key, &modifiers);
        if (key == 0) return fail("unknown keyboard shortcut " + *accelerator);
    }
    return platform::MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

Result<platform::Menu> Backend::create_menu(std::vector<platform::MenuItem> items) {
    std::set<std::string_view> ids;
    for (const platform::MenuItem& item : items) {
        if (!ids.insert(item.id).second) return fail("menu item id " + item.id + " is repeated");
    }
    return platform::Menu{std::move(items)};
}

Result<platform::TrayIcon*> Backend::build_tray(platform::TrayOptions options) {
    auto tray = GtkTray::build(*this, std::move(options));
    if (!tray) return std::unexpected(tray.error());
    m_trays.push_back(std::move(*tray));
    return m_trays.back().get();
}

GtkTray::GtkTray(Backend& backend, platform::TrayOptions options)
    : m_backend(backend),
      m_options(std::move(options)),
      m_pixels(m_options.icon.rgba.begin(), m_options.icon.rgba.end()) {
    // The configuration's pixels are not ours to keep pointing at.
    m_options.icon.rgba = m_pixels;
}

Result<std::unique_ptr<GtkTray>> GtkTray::build(Backend& backend, platform::TrayOptions options) {
    const Icon& icon = options.icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
        return fail("the tray icon's pixels do not match its size");
    }
    std::unique_ptr<GtkTray> tray(new GtkTray(backend, std::move(options)));
    tray->build_menu();
    tray->build_status_icon();
    tray->m_notifier = std::make_unique<StatusNotifier>(*tray);
    return tray;
}

GtkTray::~GtkTray() {
    if (m_status_icon) g_signal_handlers_disconnect_by_data(m_status_icon.get(), this);
    if (m_menu) {
        gtk_container_foreach(
            GTK_CONTAINER(m_menu.get()),
            [](GtkWidget* item, gpointer self) {
                g_signal_handlers_disconnect_by_data(item, self);
            },
            this);
        gtk_widget_destroy(m_menu.get());
    }
}

void GtkTray::build_menu() {
    // Sunk: a menu that is never attached to a widget is ours to hold.
    m_menu = gobject_ptr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (const platform::MenuItem& item : m_options.menu.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        if (item.accelerator) {
            guint key = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(item.accelerator->c_str(), &key, &modifiers);
            // Shown beside the text only: a tray menu belongs to no window
            // whose key presses could trigger it.
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
        g_object_set_data_full(G_OBJECT(widget), k_item_id_key, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu.get()), widget);
        gtk_widget_show(widget);
    }
}

void GtkTray::build_status_icon() {
    g_autoptr(GBytes) bytes = g_bytes_new(m_pixels.data(), m_pixels.size());
    m_pixbuf = gobject_ptr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, m_options.icon.width,
                                  m_options.icon.height, m_options.icon.width * 4));
    // GtkStatusIcon is deprecated because GTK 4 dropped XEmbed trays, but it
    // is still the XEmbed tray icon of GTK 3, and the only one.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // No gtk_status_icon_set_name: it re-realizes the icon window, which makes
    // GDK complain about a thaw without a freeze on every start.
    m_status_icon =
        gobject_ptr<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(m_pixbuf.get()));
    gtk_status_icon_set_tooltip_text(m_status_icon.get(), m_options.tooltip.c_str());
    GtkStatusIcon* icon = m_status_icon.get();
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), this);
}

void GtkTray::report(const platform::TrayEvent& event) {
    if (m_options.on_tray_event) m_options.on_tray_event(*this, event);
}

void GtkTray::choose(std::string_view id) {
    if (m_options.on_menu_event) m_options.on_menu_event(m_backend, id);
}

void GtkTray::watcher_changed(bool present) {
    // An XEmbed tray is preferred where there is one: only it reports every
    // button. Once the item is exported it stays while its watcher does, so
    // the icon does not hop between the two.
    const bool use_notifier = present && (m_notifier_in_use || !xembed_tray_present());
    if (use_notifier && !m_notifier_in_use) m_notifier->register_item();
    m_notifier_in_use = use_notifier;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(m_status_icon.get(), !use_notifier);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

gboolean GtkTray::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    platform::TrayEvent reported{.kind = platform::TrayEvent::Kind::click,
                                 .button = button_of(event),
                                 .state = platform::ButtonState::down};
    if (event->type == GDK_2BUTTON_PRESS) {
        reported.kind = platform::TrayEvent::Kind::double_click;
    } else if (event->type != GDK_BUTTON_PRESS) {
        return TRUE;  // a triple click is nothing the program knows
    }
    self->report(reported);
    if (reported.button != platform::MouseButton::left) {
        return FALSE;  // GtkStatusIcon emits popup-menu for the right button
    }
    if (self->m_options.menu_on_left_click && event->type == GDK_BUTTON_PRESS) {
        on_popup_menu(nullptr, event->button, event->time, self);
    }
    // Stopped here, GtkStatusIcon does not emit "activate" on the press: a
    // left click acts on its release, which arrives as its own event.
    return TRUE;
}

gboolean GtkTray::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    static_cast<GtkTray*>(data)->report({.kind = platform::TrayEvent::Kind::click,
                                         .button = button_of(event),
                                         .state = platform::ButtonState::up});
    return FALSE;
}

void GtkTray::on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
    auto* self = static_cast<GtkTray*>(data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // Placed against the icon, not the pointer: the tray knows on which
    // edge of the screen it sits.
    gtk_menu_popup(GTK_MENU(self->m_menu.get()), nullptr, nullptr, gtk_status_icon_position_menu,
                   self->m_status_icon.get(), button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

void GtkTray::on_menu_item(GtkMenuItem* item, gpointer data) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), k_item_id_key));
    if (id != nullptr) static_cast<GtkTray*>(data)->choose(id);
}

}  // namespace murra::gtk
