#pragma once

#include <gio/gio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "../desktop.h"
#include "handles.h"

namespace murra::gtk {

// Whether the desktop session is a Wayland one (the program itself runs
// through Xwayland): its X11 key grabs then see keys only while an X11
// window has the focus.
bool wayland_session();

// The portal's text of a combination ("CTRL+ALT+d", modifiers in capitals,
// then the key's keysym name), or nothing for a key without one.
std::optional<std::string> portal_trigger(const platform::Hotkey& hotkey);

// Global shortcuts through the desktop portal
// (org.freedesktop.portal.GlobalShortcuts, xdg-desktop-portal 1.16 and
// later), which a Wayland session offers where its compositor can hold a
// shortcut for every window, native ones included. The shortcuts go to the
// portal in the session's creation (what Plasma 5.27 reads) and are bound
// after it (what later versions read); the portal's own list then says
// whether they are held. The user may change them in the desktop's
// settings; a press reaches `pressed` whatever the combination became.
//
// Everything is asynchronous, on the main thread's loop; nothing is asked
// when the session bus or the portal is missing. Destroying it closes the
// portal's session.
class PortalShortcuts {
  public:
    using Pressed = std::function<void(platform::HotkeyAction)>;
    using Changed = std::function<void()>;

    // `changed` runs whenever held() changes.
    PortalShortcuts(Pressed pressed, Changed changed);
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // The combination `action` should have from now on (nothing: none); the
    // portal is asked again for all of them.
    void want(platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey);
    // Whether the portal holds every shortcut wanted now, and at least one.
    bool held() const { return m_held; }

  private:
    using Continuation = std::function<void(guint32 response, GVariant* results)>;

    static void on_bus(GObject*, GAsyncResult* result, gpointer self);
    static void on_version(GObject*, GAsyncResult* result, gpointer self);
    static void on_response(GDBusConnection*, const char*, const char* path, const char*,
                            const char*, GVariant* parameters, gpointer self);
    static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer self);
    static void on_request_sent(GObject*, GAsyncResult* result, gpointer self);
    static gboolean on_rebind_due(gpointer self);

    // The arguments of a request, given its options with the handle token.
    using Arguments = GVariant* (PortalShortcuts::*)(GVariantBuilder* options);

    // Calls a portal method that answers through a Request object: `then`
    // gets its response code and results, or code 2 when the call fails.
    void request(const char* method, Arguments arguments, Continuation then);
    GVariant* create_arguments(GVariantBuilder* options);
    GVariant* bind_arguments(GVariantBuilder* options);
    GVariant* list_arguments(GVariantBuilder* options);
    // Asks the portal which shortcuts it holds; `bound` is whether the
    // binding itself was taken, for a portal that cannot say.
    void list_held(std::uint64_t generation, bool bound);
    // Whether `listed` (a(sa{sv})) has every shortcut wanted now.
    bool holds_all(GVariant* listed) const;
    GVariant* shortcuts() const;
    void rebind();
    void set_held(bool held);

    Pressed m_pressed;
    Changed m_changed;
    gobject_ptr<GCancellable> m_cancel;
    gobject_ptr<GDBusConnection> m_bus;
    bool m_available = false;
    std::array<std::optional<platform::Hotkey>, platform::k_hotkey_action_count> m_wanted;
    std::string m_session;           // the portal's session handle, empty for none
    std::uint64_t m_generation = 0;  // answers to older bindings are dropped
    std::uint64_t m_tokens = 0;
    std::map<std::string, std::pair<guint, Continuation>> m_requests;  // by request path
    guint m_activated = 0;
    guint m_rebind = 0;
    bool m_held = false;
};

}  // namespace murra::gtk
