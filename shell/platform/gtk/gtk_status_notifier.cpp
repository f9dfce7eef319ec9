#include "gtk_status_notifier.h"

#include <unistd.h>

#include <cstring>

#include "gtk_tray.h"

namespace murra::gtk {
namespace {

constexpr const char* k_item_path = "/StatusNotifierItem";
constexpr const char* k_menu_path = "/MenuBar";
constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

constexpr const char* k_introspection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Activate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg type="i" direction="in"/><arg type="i" direction="in"/></method>
  <method name="Scroll"><arg type="i" direction="in"/><arg type="s" direction="in"/></method>
  <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
   <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" direction="in"/><arg type="as" direction="in"/>
   <arg type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
   <arg type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/>
  </method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
 </interface>
</node>)xml";

GDBusNodeInfo* introspection() {
    // Parsed once and kept: the process ends with the icon still up.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    return info;
}

// The menu's ids: 0 is the root, item i of the menu is i + 1.
bool is_item(const GtkTray& tray, gint32 id) {
    return id >= 1 && static_cast<std::size_t>(id) <= tray.options().menu.items.size();
}

// dbusmenu reads "_" as a mnemonic mark; a literal one is doubled.
std::string menu_label(std::string_view text) {
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') label += '_';
    }
    return label;
}

bool wanted(GVariant* names, const char* name) {
    if (names == nullptr || g_variant_n_children(names) == 0) return true;
    g_autofree const char** list = g_variant_get_strv(names, nullptr);
    for (const char** each = list; *each != nullptr; ++each) {
        if (std::strcmp(*each, name) == 0) return true;
    }
    return false;
}

GVariant* menu_properties(const GtkTray& tray, gint32 id, GVariant* names) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
        if (wanted(names, "children-display")) {
            g_variant_builder_add(&builder, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        }
    } else if (is_item(tray, id)) {
        const platform::MenuItem& item = tray.options().menu.items[id - 1];
        if (wanted(names, "label")) {
            g_variant_builder_add(&builder, "{sv}", "label",
                                  g_variant_new_string(menu_label(item.text).c_str()));
        }
        if (wanted(names, "enabled")) {
            g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
        }
        if (wanted(names, "visible")) {
            g_variant_builder_add(&builder, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
    }
    return g_variant_builder_end(&builder);
}

GVariant* menu_layout(const GtkTray& tray, gint32 id, gint32 depth, GVariant* names) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (std::size_t i = 0; i < tray.options().menu.items.size(); ++i) {
            GVariant* child = menu_layout(tray, static_cast<gint32>(i + 1), depth - 1, names);
            g_variant_builder_add(&children, "v", child);
        }
    }
    return g_variant_new("(i@a{sv}av)", id, menu_properties(tray, id, names), &children);
}

GVariant* icon_pixmaps(const GtkTray& tray) {
    // ARGB, 32 bits per pixel in network byte order.
    const std::vector<std::uint8_t>& rgba = tray.pixels();
    std::vector<std::uint8_t> argb(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        argb[i] = rgba[i + 3];
        argb[i + 1] = rgba[i];
        argb[i + 2] = rgba[i + 1];
        argb[i + 3] = rgba[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&pixmaps, "(ii@ay)", tray.options().icon.width,
                          tray.options().icon.height, bytes);
    return g_variant_builder_end(&pixmaps);
}

GVariant* item_property(const GtkTray& tray, std::string_view name) {
    const std::string& tooltip = tray.options().tooltip;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray.identifier().c_str());
    if (name == "Title") return g_variant_new_string(tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return icon_pixmaps(tray);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", "",
                             g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             tooltip.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(tray.options().menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(k_menu_path);
    return g_variant_new_string("");  // the remaining names and theme path
}

GVariant* menu_property(std::string_view name) {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);  // IconThemePath
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* interface,
                          const char* name, GError**, gpointer data) {
    const auto& tray = *static_cast<const GtkTray*>(data);
    if (std::strcmp(interface, "com.canonical.dbusmenu") == 0) return menu_property(name);
    return item_property(tray, name);
}

void item_call(GtkTray& tray, std::string_view method, GDBusMethodInvocation* invocation) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    using platform::MouseButton;
    auto click = [&tray](MouseButton button) {
        tray.report({.kind = platform::TrayEvent::Kind::click,
                     .button = button,
                     .state = platform::ButtonState::up});
    };
    // The host has seen the whole click already and reports it at once.
    if (method == "Activate") click(MouseButton::left);
    if (method == "SecondaryActivate") click(MouseButton::middle);
    if (method == "ContextMenu") click(MouseButton::right);
}

// A "clicked" event chooses the item; the answer goes first, since a choice
// may end the process.
void menu_event(GtkTray& tray, gint32 id, const char* event_id) {
    if (std::strcmp(event_id, "clicked") == 0 && is_item(tray, id) &&
        tray.options().menu.items[id - 1].enabled) {
        tray.choose(tray.options().menu.items[id - 1].id);
    }
}

void menu_call(GtkTray& tray, std::string_view method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (parent != 0 && !is_item(tray, parent)) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such menu item");
            return;
        }
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(u@(ia{sv}av))", 1u, menu_layout(tray, parent, depth, names)));
    } else if (method == "GetGroupProperties") {
        g_autoptr(GVariant) ids = nullptr;
        g_autoptr(GVariant) names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        const auto* list = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, 4));
        for (gsize i = 0; i < count; ++i) {
            if (list[i] != 0 && !is_item(tray, list[i])) continue;
            g_variant_builder_add(&result, "(i@a{sv})", list[i],
                                  menu_properties(tray, list[i], names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const char* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        g_autoptr(GVariant) properties = g_variant_ref_sink(menu_properties(tray, id, nullptr));
        GVariant* value = g_variant_lookup_value(properties, name, nullptr);
        if (value == nullptr) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such menu property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
    } else if (method == "Event") {
        gint32 id = 0;
        const char* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        std::string event(event_id);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        menu_event(tray, id, event.c_str());
    } else if (method == "EventGroup") {
        g_autoptr(GVariant) events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<std::pair<gint32, std::string>> chosen;
        GVariantIter iter;
        g_variant_iter_init(&iter, events);
        gint32 id = 0;
        const char* event_id = nullptr;
        while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
            if (id != 0 && !is_item(tray, id)) g_variant_builder_add(&errors, "i", id);
            chosen.emplace_back(id, event_id);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& [item, event] : chosen)
            menu_event(tray, item, event.c_str());
    } else if (method == "AboutToShow") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                          g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }
}

void on_method_call(GDBusConnection*, const char*, const char*, const char* interface,
                    const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
    auto& tray = *static_cast<GtkTray*>(data);
    if (std::strcmp(interface, "com.canonical.dbusmenu") == 0) {
        menu_call(tray, method, parameters, invocation);
    } else {
        item_call(tray, method, invocation);
    }
}

const GDBusInterfaceVTable k_vtable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

StatusNotifier::StatusNotifier(GtkTray& tray)
    : m_tray(tray),
      m_cancellable(gobject_ptr<GCancellable>::adopt(g_cancellable_new())),
      m_name("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {
    g_bus_get(
        G_BUS_TYPE_SESSION, m_cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer self) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, &error);
            // Cancelled means destroyed: `self` is gone. Without a bus there
            // is simply no StatusNotifier host to serve.
            if (connection != nullptr) static_cast<StatusNotifier*>(self)->connected(connection);
        },
        this);
}

StatusNotifier::~StatusNotifier() {
    g_cancellable_cancel(m_cancellable.get());
    if (m_watcher_watch != 0) g_bus_unwatch_name(m_watcher_watch);
    if (m_name_owner != 0) g_bus_unown_name(m_name_owner);
    if (m_connection) {
        if (m_item_object != 0)
            g_dbus_connection_unregister_object(m_connection.get(), m_item_object);
        if (m_menu_object != 0)
            g_dbus_connection_unregister_object(m_connection.get(), m_menu_object);
    }
}

void StatusNotifier::connected(GDBusConnection* connection) {
    m_connection = gobject_ptr<GDBusConnection>::ref(connection);
    GDBusNodeInfo* info = introspection();
    m_item_object = g_dbus_connection_register_object(
        connection, k_item_path,
        g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"), &k_vtable, &m_tray,
        nullptr, nullptr);
    m_menu_object = g_dbus_connection_register_object(
        connection, k_menu_path, g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"),
        &k_vtable, &m_tray, nullptr, nullptr);
    m_name_owner = g_bus_own_name_on_connection(
        connection, m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, gpointer self) {
            auto* notifier = static_cast<StatusNotifier*>(self);
            notifier->m_name_acquired = true;
            if (notifier->m_registration_wanted) notifier->send_registration();
        },
        nullptr, this, nullptr);
    m_watcher_watch = g_bus_watch_name_on_connection(
        connection, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, gpointer self) {
            static_cast<StatusNotifier*>(self)->m_tray.watcher_changed(true);
        },
        [](GDBusConnection*, const char*, gpointer self) {
            auto* notifier = static_cast<StatusNotifier*>(self);
            // A watcher that comes back knows nothing of the item.
            notifier->m_registration_wanted = false;
            notifier->m_tray.watcher_changed(false);
        },
        this, nullptr);
}

void StatusNotifier::register_item() {
    m_registration_wanted = true;
    if (m_name_acquired) send_registration();
}

void StatusNotifier::send_registration() {
    m_registration_wanted = false;
    g_dbus_connection_call(
        m_connection.get(), k_watcher_name, "/StatusNotifierWatcher", k_watcher_name,
        "RegisterStatusNotifierItem", g_variant_new("(s)", m_name.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer) {
            g_autoptr(GError) error = nullptr;
            g_autoptr(GVariant) reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply == nullptr && !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
                g_warning("the StatusNotifier watcher refused the tray icon: %s", error->message);
            }
        },
        nullptr);
}

}  // namespace murra::gtk
