#include "gtk_portal_shortcuts.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "gtk_hotkeys.h"

namespace murra::gtk {
namespace {

constexpr const char* k_portal = "org.freedesktop.portal.Desktop";
constexpr const char* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* k_interface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* k_session_token = "murra_danmaku";
constexpr auto k_actions = platform::k_hotkey_actions;
// What the desktop's shortcut settings call them.
constexpr std::array<const char*, platform::k_hotkey_action_count> k_descriptions{
    "显示/隐藏弹幕", "清空弹幕", "停止朗读"};

bool set_to(const char* name, std::string_view value) {
    const char* text = std::getenv(name);
    return text != nullptr && value == text;
}

bool is_cancelled(GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return set_to("XDG_SESSION_TYPE", "wayland") || (display != nullptr && *display != '\0');
}

std::optional<std::string> portal_trigger(const platform::Hotkey& hotkey) {
    const KeySym keysym = hotkey_keysym(hotkey.key);
    const char* name = keysym == NoSymbol ? nullptr : XKeysymToString(keysym);
    if (name == nullptr) return std::nullopt;
    std::string text;
    using platform::Hotkey;
    for (auto [bit, word] :
         {std::pair{Hotkey::ctrl, "CTRL+"}, std::pair{Hotkey::alt, "ALT+"},
          std::pair{Hotkey::shift, "SHIFT+"}, std::pair{Hotkey::super, "LOGO+"}}) {
        if ((hotkey.modifiers & bit) != 0) text += word;
    }
    std::string key = name;
    // A letter's keysym without Shift, as the key gives it.
    if (key.size() == 1)
        key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return text + key;
}

PortalShortcuts::PortalShortcuts(Pressed pressed, Changed changed)
    : m_pressed(std::move(pressed)),
      m_changed(std::move(changed)),
      m_cancel(gobject_ptr<GCancellable>::adopt(g_cancellable_new())) {
    g_bus_get(G_BUS_TYPE_SESSION, m_cancel.get(), &PortalShortcuts::on_bus, this);
}

PortalShortcuts::~PortalShortcuts() {
    // Answers still on their way must not reach a keeper that is gone.
    g_cancellable_cancel(m_cancel.get());
    if (m_rebind != 0) g_source_remove(m_rebind);
    if (!m_bus) return;
    for (auto& [path, pending] : m_requests)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), pending.first);
    if (m_activated != 0) g_dbus_connection_signal_unsubscribe(m_bus.get(), m_activated);
    if (!m_session.empty()) {
        g_dbus_connection_call(m_bus.get(), k_portal, m_session.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(m_bus.get(), nullptr, nullptr);
    }
}

void PortalShortcuts::on_bus(GObject*, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (bus == nullptr) return;  // no session bus: the X11 grabs are all there is
    if (is_cancelled(error)) {
        g_object_unref(bus);
        return;
    }
    auto* self = static_cast<PortalShortcuts*>(data);
    self->m_bus = gobject_ptr<GDBusConnection>::adopt(bus);
    g_dbus_connection_call(bus, k_portal, k_portal_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", k_interface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, self->m_cancel.get(),
                           &PortalShortcuts::on_version, self);
}

void PortalShortcuts::on_version(GObject* bus, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    // No portal, or one without global shortcuts (before 1.16).
    if (reply == nullptr) return;
    auto* self = static_cast<PortalShortcuts*>(data);
    self->m_available = true;
    self->m_activated = g_dbus_connection_signal_subscribe(
        self->m_bus.get(), k_portal, k_interface, "Activated", k_portal_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_activated, self, nullptr);
    self->rebind();
}

void PortalShortcuts::want(platform::HotkeyAction action,
                           const std::optional<platform::Hotkey>& hotkey) {
    m_wanted[static_cast<std::size_t>(action)] = hotkey;
    // Both actions are set one after the other: one binding for the two.
    if (m_available && m_rebind == 0) m_rebind = g_idle_add(&PortalShortcuts::on_rebind_due, this);
}

gboolean PortalShortcuts::on_rebind_due(gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    self->m_rebind = 0;
    self->rebind();
    return G_SOURCE_REMOVE;
}

GVariant* PortalShortcuts::shortcuts() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (platform::HotkeyAction action : k_actions) {
        const auto& hotkey = m_wanted[static_cast<std::size_t>(action)];
        if (!hotkey) continue;
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(
            &details, "{sv}", "description",
            g_variant_new_string(k_descriptions[static_cast<std::size_t>(action)]));
        if (auto trigger = portal_trigger(*hotkey)) {
            g_variant_builder_add(&details, "{sv}", "preferred_trigger",
                                  g_variant_new_string(trigger->c_str()));
        }
        const std::string id(platform::hotkey_action_name(action));
        g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &details);
    }
    return g_variant_builder_end(&list);
}

void PortalShortcuts::request(const char* method, Arguments arguments, Continuation then) {
    // The answer comes as a signal of a Request object whose path the
    // portal makes from the caller's name and the token: it is listened to
    // before the call, so that it cannot come first.
    const std::string token = "murra" + std::to_string(++m_tokens);
    std::string sender = g_dbus_connection_get_unique_name(m_bus.get()) + 1;
    std::replace(sender.begin(), sender.end(), '.', '_');
    const std::string path = "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
    // Subscribing sends the bus its match rule ahead of the call, on the
    // same connection.
    const guint subscription = g_dbus_connection_signal_subscribe(
        m_bus.get(), k_portal, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &PortalShortcuts::on_response, this, nullptr);
    m_requests[path] = {subscription, std::move(then)};
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    auto* context = new std::pair<PortalShortcuts*, std::string>(this, path);
    g_dbus_connection_call(m_bus.get(), k_portal, k_portal_path, k_interface, method,
                           (this->*arguments)(&options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, m_cancel.get(),
                           &PortalShortcuts::on_request_sent, context);
}

void PortalShortcuts::on_request_sent(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::pair<PortalShortcuts*, std::string>> context(
        static_cast<std::pair<PortalShortcuts*, std::string>*>(data));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply != nullptr || is_cancelled(error)) return;
    // Refused outright: no Response will come.
    auto* self = context->first;
    auto pending = self->m_requests.find(context->second);
    if (pending == self->m_requests.end()) return;
    Continuation then = std::move(pending->second.second);
    g_dbus_connection_signal_unsubscribe(self->m_bus.get(), pending->second.first);
    self->m_requests.erase(pending);
    then(2, nullptr);
}

void PortalShortcuts::on_response(GDBusConnection*, const char*, const char* path, const char*,
                                  const char*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    auto pending = self->m_requests.find(path);
    if (pending == self->m_requests.end()) return;
    Continuation then = std::move(pending->second.second);
    g_dbus_connection_signal_unsubscribe(self->m_bus.get(), pending->second.first);
    self->m_requests.erase(pending);
    guint32 response = 2;
    g_autoptr(GVariant) results = nullptr;
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
        g_variant_get(parameters, "(u@a{sv})", &response, &results);
    }
    then(response, results);
}

void PortalShortcuts::rebind() {
    const std::uint64_t generation = ++m_generation;
    if (!m_session.empty()) {
        g_dbus_connection_call(m_bus.get(), k_portal, m_session.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        m_session.clear();
    }
    set_held(false);
    if (std::ranges::none_of(m_wanted, [](const auto& hotkey) { return hotkey.has_value(); })) {
        return;
    }
    request("CreateSession", &PortalShortcuts::create_arguments,
            [this, generation](guint32 response, GVariant* results) {
                const char* session = nullptr;
                if (generation != m_generation || response != 0 || results == nullptr ||
                    !(g_variant_lookup(results, "session_handle", "&s", &session) ||
                      g_variant_lookup(results, "session_handle", "&o", &session))) {
                    return;
                }
                m_session = session;
                request("BindShortcuts", &PortalShortcuts::bind_arguments,
                        [this, generation](guint32 bound, GVariant*) {
                            if (generation == m_generation) list_held(generation, bound == 0);
                        });
            });
}

GVariant* PortalShortcuts::create_arguments(GVariantBuilder* options) {
    // The same name every time: KDE files the shortcuts under it, with
    // whatever the user changed them to in its settings.
    g_variant_builder_add(options, "{sv}", "session_handle_token",
                          g_variant_new_string(k_session_token));
    g_variant_builder_add(options, "{sv}", "shortcuts", shortcuts());
    return g_variant_new("(a{sv})", options);
}

GVariant* PortalShortcuts::bind_arguments(GVariantBuilder* options) {
    return g_variant_new("(o@a(sa{sv})sa{sv})", m_session.c_str(), shortcuts(), "", options);
}

GVariant* PortalShortcuts::list_arguments(GVariantBuilder* options) {
    return g_variant_new("(oa{sv})", m_session.c_str(), options);
}

void PortalShortcuts::list_held(std::uint64_t generation, bool bound) {
    // The portal's own list says what it holds: Plasma 5.27 holds what the
    // session was made with and refuses the binding itself.
    request("ListShortcuts", &PortalShortcuts::list_arguments,
            [this, generation, bound](guint32 response, GVariant* results) {
                if (generation != m_generation) return;
                g_autoptr(GVariant) listed = nullptr;
                if (response != 0 || results == nullptr ||
                    !g_variant_lookup(results, "shortcuts", "@a(sa{sv})", &listed)) {
                    set_held(bound);
                    return;
                }
                set_held(holds_all(listed));
            });
}

bool PortalShortcuts::holds_all(GVariant* listed) const {
    for (platform::HotkeyAction action : k_actions) {
        if (!m_wanted[static_cast<std::size_t>(action)]) continue;
        bool found = false;
        for (std::size_t i = 0; i < g_variant_n_children(listed) && !found; ++i) {
            const char* id = nullptr;
            g_variant_get_child(listed, i, "(&s@a{sv})", &id, nullptr);
            found = platform::hotkey_action_name(action) == id;
        }
        if (!found) return false;
    }
    return true;
}

void PortalShortcuts::on_activated(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, gpointer data) {
    auto* self = static_cast<PortalShortcuts*>(data);
    const char* session = nullptr;
    const char* id = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, nullptr);
    // Only this program's own session: the signal goes to every client.
    if (self->m_session.empty() || self->m_session != session) return;
    for (platform::HotkeyAction action : k_actions) {
        if (platform::hotkey_action_name(action) == id) self->m_pressed(action);
    }
}

void PortalShortcuts::set_held(bool held) {
    if (held == m_held) return;
    m_held = held;
    m_changed();
}

}  // namespace murra::gtk
