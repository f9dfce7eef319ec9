#pragma once

#include <gio/gio.h>

#include <string>

#include "handles.h"

namespace murra::gtk {

class GtkTray;

// The tray icon for desktops whose notification area is a StatusNotifier
// host: an org.kde.StatusNotifierItem with its menu as com.canonical.dbusmenu,
// both on the session bus, written against GDBus directly. This was chosen
// over an indicator library because the item then keeps a left click of its
// own ("Activate") and shows the configured pixels as they are, and the
// program needs no further library. Everything is asynchronous: without a
// session bus the connection just fails and nothing else happens.
class StatusNotifier {
  public:
    // Starts connecting; tells `tray` whenever a watcher appears or goes.
    explicit StatusNotifier(GtkTray& tray);
    ~StatusNotifier();
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Registers the item with the watcher, now or as soon as the item's bus
    // name is ours.
    void register_item();

  private:
    void connected(GDBusConnection* connection);
    void send_registration();

    GtkTray& m_tray;
    gobject_ptr<GCancellable> m_cancellable;
    gobject_ptr<GDBusConnection> m_connection;
    std::string m_name;
    guint m_item_object = 0;
    guint m_menu_object = 0;
    guint m_name_owner = 0;
    guint m_watcher_watch = 0;
    bool m_name_acquired = false;
    bool m_registration_wanted = false;
};

}  // namespace murra::gtk
