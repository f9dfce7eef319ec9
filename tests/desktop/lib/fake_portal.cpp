// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts
// as xdg-desktop-portal documents it) on the session bus, for the tests of a
// Wayland session: it records what it is asked and sends what a desktop
// would.
//
//   murra-fake-portal plasma|gnome
//
// "plasma" holds the shortcuts a session was created with and refuses
// BindShortcuts, as Plasma 5.27's backend does; "gnome" ignores them and
// holds what BindShortcuts gives, as later backends do. Prints "ready" once
// it owns its name, then one line for each call: "create-session
// ID=TRIGGER,…", "bind ID=TRIGGER,…", "list", "closed". Reads commands on
// standard input: "activate ID" sends Activated for the newest session,
// "activate-other ID" for a session of another program.

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Answers D-Bus calls and standard input lines from one GLib main loop, so the handlers share
// plain globals without locks. CreateSession registers an object for the new session and makes it
// the newest; BindShortcuts and ListShortcuts then work on what that session holds. Accepted calls
// end in respond(), which replies with a request handle and then signals the result. Input
// commands travel the other way, as signals that name a session. The globals follow the newest
// session alone: creating another replaces both its path and its shortcuts.
constexpr const char* k_xml = R"xml(<node>
 <interface name="org.freedesktop.portal.GlobalShortcuts">
  <method name="CreateSession">
   <arg type="a{sv}" name="options" direction="in"/>
   <arg type="o" name="handle" direction="out"/>
  </method>
  <method name="BindShortcuts">
   <arg type="o" name="session_handle" direction="in"/>
   <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
   <arg type="s" name="parent_window" direction="in"/>
   <arg type="a{sv}" name="options" direction="in"/>
   <arg type="o" name="request_handle" direction="out"/>
  </method>
  <method name="ListShortcuts">
   <arg type="o" name="session_handle" direction="in"/>
   <arg type="a{sv}" name="options" direction="in"/>
   <arg type="o" name="request_handle" direction="out"/>
  </method>
  <signal name="Activated">
   <arg type="o" name="session_handle"/>
   <arg type="s" name="shortcut_id"/>
   <arg type="t" name="timestamp"/>
   <arg type="a{sv}" name="options"/>
  </signal>
  <property name="version" type="u" access="read"/>
 </interface>
</node>)xml";

// Registered once for each session path, so that Close can be called on the handle CreateSession
// gave out.
constexpr const char* k_session_xml = R"xml(<node>
 <interface name="org.freedesktop.portal.Session">
  <method name="Close"/>
 </interface>
</node>)xml";

bool g_plasma = true;
GDBusConnection* g_bus = nullptr;
GDBusNodeInfo* g_session_info = nullptr;
std::string g_session;       // the newest session's path
// Owns one reference once the first CreateSession has run and is null before that. Whoever
// replaces it must release the old value first.
GVariant* g_held = nullptr;  // the shortcuts the newest session holds, a(sa{sv})

// Flushes after each line because stdout into a pipe is block buffered: a test waiting for "ready"
// would otherwise wait until the buffer filled.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The caller's part of a request or session path: its unique name without
// the colon, dots as underscores.
std::string sender_part(const char* sender) {
    // Skips the leading colon, so ":1.42" ends up as "1_42".
    std::string part = sender + 1;
    for (char& c : part)
        if (c == '.') c = '_';
    return part;
}

// The text is borrowed from `options` and copied into the returned string, so it may outlive them.
// A key that is missing or not a string gives "t".
std::string token_of(GVariant* options, const char* key) {
    const char* token = nullptr;
    return g_variant_lookup(options, key, "&s", &token) ? token : "t";
}

// Joins the entries with commas in the order they were sent. One "a" with trigger "CTRL+x" and one
// "b" without any give "a=CTRL+x,b=".
std::string describe(GVariant* shortcuts) {
    std::string text;
    for (std::size_t i = 0; i < g_variant_n_children(shortcuts); ++i) {
        const char* id = nullptr;
        g_autoptr(GVariant) details = nullptr;
        g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &details);
        // Stays empty when the lookup finds no string, so the entry still prints as "ID=".
        const char* trigger = "";
        g_variant_lookup(details, "preferred_trigger", "&s", &trigger);
        text += std::string(text.empty() ? "" : ",") + id + "=" + trigger;
    }
    return text;
}

// Answers a request named by the `options`' handle token: the handle now,
// the Response signal right after.
void respond(GDBusMethodInvocation* invocation, GVariant* options, guint32 code,
             GVariant* results) {
    const std::string path = "/org/freedesktop/portal/desktop/request/" +
                             sender_part(g_dbus_method_invocation_get_sender(invocation)) + "/" +
                             token_of(options, "handle_token");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    // Addressed to the caller alone, not broadcast. It leaves on the same connection after the
    // reply, so the caller receives the handle before the signal. `results` may be floating:
    // "@a{sv}" takes it over.
    g_dbus_connection_emit_signal(g_bus, g_dbus_method_invocation_get_sender(invocation),
                                  path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", code, results), nullptr);
}

GVariant* empty_results() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

// The results of a request that gives a list of shortcuts.
GVariant* shortcut_results(GVariant* shortcuts) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    // The "v" takes its own reference to a value that is not floating, so the caller keeps the one
    // it has; g_held survives being listed.
    g_variant_builder_add(&results, "{sv}", "shortcuts", shortcuts);
    return g_variant_builder_end(&results);
}

void on_session_call(GDBusConnection*, const char*, const char* path, const char*, const char*,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer) {
    // Closing an older session leaves the newest one current. Once the newest is closed the path
    // is empty, and "activate" does nothing until another session is created.
    if (g_session == path) g_session.clear();
    say("closed");
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer) {
    const std::string who = sender_part(sender);
    if (std::strcmp(method, "CreateSession") == 0) {
        g_autoptr(GVariant) options = g_variant_get_child_value(parameters, 0);
        g_autoptr(GVariant) shortcuts = g_variant_lookup_value(options, "shortcuts", nullptr);
        say("create-session " + (shortcuts ? describe(shortcuts) : std::string()));
        // Sender ":1.42" with the token "abc" gets a path ending in "session/1_42/abc".
        g_session = "/org/freedesktop/portal/desktop/session/" + who + "/" +
                    token_of(options, "session_handle_token");
        static const GDBusInterfaceVTable session_vtable = {on_session_call, nullptr, nullptr, {}};
        // Registered before the answer goes out, so the handle already leads to an object when the
        // caller learns of it.
        g_dbus_connection_register_object(connection, g_session.c_str(),
                                          g_session_info->interfaces[0], &session_vtable, nullptr,
                                          nullptr, nullptr);
        if (g_held != nullptr) g_variant_unref(g_held);
        // Both branches leave one owned reference: the caller's list is already a full one and
        // gets another, while the new empty array is floating and has to be sunk.
        g_held =
            g_plasma && shortcuts
                ? g_variant_ref(shortcuts)
                : g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&results, "{sv}", "session_handle",
                              g_variant_new_string(g_session.c_str()));
        respond(invocation, options, 0, g_variant_builder_end(&results));
        return;
    }
    if (std::strcmp(method, "BindShortcuts") == 0) {
        const char* session = nullptr;
        g_autoptr(GVariant) shortcuts = nullptr;
        g_autoptr(GVariant) options = nullptr;
        g_variant_get(parameters, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, nullptr,
                      &options);
        // Printed before the refusal below, so a test sees the attempt in either mode.
        say("bind " + describe(shortcuts));
        if (g_plasma) {
            // An error reply ends the call: no request handle and no Response signal follow.
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.NotSupported", "not in this version");
            return;
        }
        // A match means CreateSession has run, so g_held is not null here. Binding to another
        // session leaves g_held alone, yet its shortcuts are still echoed back with code 0.
        if (g_session == session) {
            g_variant_unref(g_held);
            g_held = g_variant_ref(shortcuts);
        }
        respond(invocation, options, 0, shortcut_results(shortcuts));
        return;
    }
    if (std::strcmp(method, "ListShortcuts") == 0) {
        // Child 0, the session handle, is not read: the answer is what the newest session holds.
        g_autoptr(GVariant) options = g_variant_get_child_value(parameters, 1);
        say("list");
        respond(invocation, options, 0, shortcut_results(g_held));
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char*,
                      GError**, gpointer) {
    return g_variant_new_uint32(1);
}

gboolean on_command(GIOChannel* channel, GIOCondition, gpointer) {
    g_autofree char* line = nullptr;
    // End of input ends the process, so it goes away when the test closes the pipe. The watch
    // includes G_IO_HUP to be woken for that.
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        std::exit(0);
    }
    g_strstrip(line);
    std::string text = line;
    const bool other = text.starts_with("activate-other ");
    // "activate " with its space does not match "activate-other …". Other lines are ignored, and
    // TRUE keeps the watch alive.
    if (!other && !text.starts_with("activate ")) return TRUE;
    const std::string id = text.substr(text.find(' ') + 1);
    const std::string session =
        other ? "/org/freedesktop/portal/desktop/session/1_999/other" : g_session;
    if (session.empty()) return TRUE;
    // No destination, so every subscriber gets it and has to compare the session handle itself.
    // The timestamp is cast because "t" reads a 64-bit value from the variable arguments.
    g_dbus_connection_emit_signal(
        g_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
        "Activated",
        g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64(0), empty_results()),
        nullptr);
    // Pushes the signal out now; otherwise an end of input right behind the command could exit
    // with it still queued.
    g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || (std::strcmp(argv[1], "plasma") != 0 && std::strcmp(argv[1], "gnome") != 0)) {
        std::fprintf(stderr, "usage: murra-fake-portal plasma|gnome\n");
        return 2;
    }
    g_plasma = std::strcmp(argv[1], "plasma") == 0;
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (g_bus == nullptr) {
        std::fprintf(stderr, "murra-fake-portal: %s\n", error->message);
        return 2;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_xml, nullptr);
    g_session_info = g_dbus_node_info_new_for_xml(k_session_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    // The object is in place before the name is requested, so a client that sees the name appear
    // can call it at once.
    g_dbus_connection_register_object(g_bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                      &vtable, nullptr, nullptr, nullptr);
    g_bus_own_name_on_connection(
        g_bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer) { say("ready"); },
        [](GDBusConnection*, const char*, gpointer) { std::exit(3); }, nullptr, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_command, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
