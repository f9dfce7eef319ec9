#include "gtk_app.h"
#include "gtk_allocator.h"
#include "gtk_autostart.h"
#include "gtk_caret.h"
#include "gtk_font_families.h"
#include "gtk_fonts.h"
#include "gtk_hotkeys.h"
#include "gtk_loopback.h"
#include "gtk_speech.h"
#include "gtk_monitors.h"
#include "gtk_portal_shortcuts.h"
#include "gtk_rendering.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "../../process_exit.h"
#include "gtk_instance.h"
#include "gtk_tray.h"
#include "gtk_window.h"

namespace murra::gtk {
namespace {

class GtkShell final : public platform::Shell {
  public:
    explicit GtkShell(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}
    int run() override { return m_backend->run(); }

  private:
    std::unique_ptr<Backend> m_backend;
};

class GtkPlatform final : public platform::Platform {
  public:
    Result<std::unique_ptr<platform::Shell>> build(platform::ShellDescription description,
                                                   const Configuration& configuration) override {
        auto backend = std::make_unique<Backend>(std::move(description), configuration);
        if (auto ready = backend->init(); !ready) return std::unexpected(ready.error());
        return std::make_unique<GtkShell>(std::move(backend));
    }
};

// A flood of chat leaves the web process holding what its lines used: style
// and animation records and the allocator pages under them, about 13 kB a
// line, over 1 GB after 100,000 lines. WebKit gives that back only when it finds
// the process under memory pressure, which by default starts at a third of
// the machine's memory. The overlay at rest holds about 70 MB by WebKit's
// count; above 132 MB it clears its caches and trims the heap, above 240 MB it
// also collects and returns free pages. Nothing is ever killed. Measured:
// 10,000 lines left 55 MB of such memory where they had left 184 MB.
// Each check reads the whole of /proc/self/smaps, 15-25 ms with the engine's
// thousand-odd mappings: a check every 10 s was a fifth of what an idle
// overlay cost. Every 30 s, WebKit's own pace, a flood's memory still came
// back within a minute of the stage emptying. What a flood leaves below
// 240 MB the overlay has the engine give back itself once its stage has
// emptied (web_process.cpp).
constexpr double k_web_memory_everything_fraction = 0.6;
constexpr double k_web_memory_poll_seconds = 30;

gobject_ptr<WebKitWebContext> new_web_context(WebKitWebsiteDataManager* manager) {
    g_autoptr(WebKitMemoryPressureSettings) pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, k_web_memory_limit_mb);
    // In this order: each threshold must stay below the next one up.
    webkit_memory_pressure_settings_set_strict_threshold(pressure,
                                                         k_web_memory_everything_fraction);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure,
                                                               k_web_memory_caches_fraction);
    webkit_memory_pressure_settings_set_poll_interval(pressure, k_web_memory_poll_seconds);
    return gobject_ptr<WebKitWebContext>::adopt(
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr)));
}

std::string folder_for(const char* base, const std::string& identifier) {
    g_autofree char* path = g_build_filename(base, identifier.c_str(), "webview", nullptr);
    return path;
}

// Reads one property of an X window as bytes; empty when it is missing.
std::string window_property(Display* display, ::Window window, Atom property, Atom type) {
    Atom actual_type;
    int format;
    unsigned long items, remaining;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type,
                           &format, &items, &remaining, &data) != Success ||
        data == nullptr) {
        return {};
    }
    std::string value;
    if (actual_type == type && format == 8) value.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
    return value;
}

}  // namespace

Backend::Backend(platform::ShellDescription description, const Configuration& configuration)
    : m_description(std::move(description)), m_configuration(configuration) {}

Backend::~Backend() = default;

Result<> Backend::init() {
    prepare_rendering();
    slow_allocator_scavenger();
    // Always-on-top and click-through need X11; on Wayland this is XWayland.
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* name = gdk_get_display_arg_name();
        return fail(std::string("cannot open display ") + (name != nullptr ? name : ""));
    }

    const std::string& identifier = m_configuration.app.identifier;
    const std::string data = folder_for(g_get_user_data_dir(), identifier);
    const std::string cache = folder_for(g_get_user_cache_dir(), identifier);
    if (g_mkdir_with_parents(data.c_str(), 0700) != 0) {
        return fail("cannot create the data folder " + data);
    }
    g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    m_context = new_web_context(manager);
    // Pages come from memory; a browser-sized cache would only cost memory.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(m_context.get(), m_configuration.pages);
    use_program_font_rules(m_context.get());
    m_caret = std::make_unique<CaretRest>();
    m_started_at_login = started_with_argument(platform::k_autostart_argument);

    // Last, so that a later start ends before it has built anything that
    // shows, and after everything that could fail for it as well.
    auto instance = claim_single_instance(
        identifier, [this](const Handover& handover) { second_start(handover); });
    if (!instance) return std::unexpected(instance.error());
    m_instance = std::move(*instance);

    GdkDisplay* display = gdk_display_get_default();
    m_keys = std::make_unique<GlobalKeys>(
        display, [this](platform::HotkeyAction action) { hotkey_pressed(action); });
    if (wayland_session()) {
        m_portal = std::make_unique<PortalShortcuts>(
            [this](platform::HotkeyAction action) { hotkey_pressed(action); },
            [this] {
                if (m_description.on_hotkey_reach_changed) {
                    m_description.on_hotkey_reach_changed(*this);
                }
            });
    }
    m_monitor_watch = std::make_unique<MonitorWatch>(display, [this] {
        if (m_description.on_monitors_changed) m_description.on_monitors_changed(*this);
    });
    return {};
}

void Backend::hotkey_pressed(platform::HotkeyAction action) {
    // With the portal, one press may come twice, from the X11 grab and from
    // the portal, where the compositor hands the key to both: a second
    // toggle would undo the first.
    if (m_portal) {
        const std::int64_t now = g_get_monotonic_time() / 1000;
        std::int64_t& last = m_last_press[static_cast<std::size_t>(action)];
        if (last != 0 && now - last < k_same_press_ms) return;
        last = now;
    }
    if (m_description.on_hotkey) m_description.on_hotkey(*this, action);
}

void Backend::second_start(const Handover& handover) {
    // The socket is watched from the first turn of the loop, the start-up
    // hook runs in an idle callback after it: a start that arrives in
    // between waits for the hook, so the tray and the control window are
    // built in their own order.
    if (!m_set_up) {
        m_early_second_start = handover;
        return;
    }
    m_description.on_second_start(*this, handover.arguments, handover.working_directory);
}

int Backend::run() {
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* backend = static_cast<Backend*>(self);
            for (const platform::WindowOptions& options : backend->config().windows_at_start) {
                (void)backend->build_window(options);
            }
            backend->m_description.setup(*backend);
            backend->m_set_up = true;
            if (auto early = std::exchange(backend->m_early_second_start, std::nullopt)) {
                backend->second_start(*early);
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return 0;
}

platform::Window* Backend::get_window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Result<platform::Window*> Backend::build_window(const platform::WindowOptions& options) {
    if (m_windows.contains(options.label)) {
        return fail("a window labelled " + options.label + " already exists");
    }
    auto window = GtkWindowImpl::build(*this, options);
    if (!window) return std::unexpected(window.error());
    platform::Window* result = window->get();
    m_windows.emplace(options.label, std::move(*window));
    return result;
}

WebKitWebView* Backend::any_web_view() const {
    return m_windows.empty() ? nullptr : m_windows.begin()->second->web_view();
}

void Backend::watch_caret(GtkWidget* view) {
    if (m_caret != nullptr) m_caret->watch(view);
}

void Backend::forget_window(const std::string& label) {
    auto it = m_windows.find(label);
    if (it != m_windows.end()) m_windows.erase(it);
}

std::string Backend::foreground_window_title() {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display)) return {};
    Display* display = gdk_x11_display_get_xdisplay(gdk_display);
    gdk_x11_display_error_trap_push(gdk_display);

    std::string title;
    ::Window root = DefaultRootWindow(display);
    Atom active_atom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom actual_type;
    int format;
    unsigned long items, remaining;
    unsigned char* data = nullptr;
    ::Window active = 0;
    if (XGetWindowProperty(display, root, active_atom, 0, 1, False, XA_WINDOW, &actual_type,
                           &format, &items, &remaining, &data) == Success &&
        data != nullptr) {
        if (actual_type == XA_WINDOW && format == 32 && items == 1) {
            active = *reinterpret_cast<::Window*>(data);
        }
        XFree(data);
    }
    if (active != 0) {
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        title = window_property(display, active, XInternAtom(display, "_NET_WM_NAME", False), utf8);
        if (title.empty()) {
            // WM_NAME is Latin-1 by the ICCCM when typed STRING.
            std::string latin1 = window_property(display, active, XA_WM_NAME, XA_STRING);
            g_autofree char* converted =
                g_convert(latin1.data(), static_cast<gssize>(latin1.size()), "UTF-8", "ISO-8859-1",
                          nullptr, nullptr, nullptr);
            if (converted != nullptr) title = converted;
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    // A window may set any bytes; the page must get valid text.
    g_autofree char* valid = g_utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
    return valid;
}

void Backend::deliver(std::string_view label, std::string_view event,
                      std::string_view payload_json) {
    auto it = m_windows.find(label);
    if (it != m_windows.end()) it->second->deliver(event, payload_json);
}

std::vector<platform::Monitor> Backend::monitors() {
    return list_monitors(gdk_display_get_default());
}

std::expected<void, platform::HotkeyError> Backend::set_hotkey(
    platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) {
    // The X11 grab as everywhere, for X11 windows with the focus, and the
    // portal's shortcut for all the others where the session has one.
    if (m_portal) m_portal->want(action, hotkey);
    return m_keys->set(action, hotkey);
}

platform::HotkeyReach Backend::hotkey_reach() {
    if (!m_portal || m_portal->held()) return {};
    return {.global = false, .reason = std::string(k_wayland_hotkeys)};
}

Result<std::vector<std::string>> Backend::font_families() {
    return chinese_font_families();
}

std::expected<std::unique_ptr<platform::LoopbackServer>, platform::ListenError>
Backend::listen_loopback(std::uint16_t port, platform::ConnectionEvents& events) {
    auto server = GtkLoopbackServer::listen(port, events);
    if (!server) return std::unexpected(server.error());
    return std::move(*server);
}

std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError>
Backend::open_speech(platform::SpeechEvents& events) {
    return open_gtk_speech(events);
}

Result<> Backend::secure_random(std::span<std::uint8_t> bytes) {
    return kernel_random(bytes);
}

platform::CaptureExclusion Backend::capture_exclusion() {
    return {.supported = false, .reason = std::string(k_capture_unsupported)};
}

namespace {

Result<LoginEntry> login_entry(const AppConfig& config) {
    std::string executable = this_executable();
    if (executable.empty()) return fail("cannot tell where this program's executable is");
    g_autofree char* folder = g_build_filename(g_get_user_config_dir(), "autostart", nullptr);
    return LoginEntry(folder, EntryTarget{
                                  .name = config.product_name,
                                  .identifier = config.identifier,
                                  .executable = std::move(executable),
                                  .arguments = {std::string(platform::k_autostart_argument)},
                              });
}

}  // namespace

Result<bool> Backend::autostart_enabled() {
    auto entry = login_entry(config());
    if (!entry) return std::unexpected(entry.error());
    return entry->enabled();
}

Result<> Backend::set_autostart(bool enabled) {
    auto entry = login_entry(config());
    if (!entry) return std::unexpected(entry.error());
    return entry->set(enabled);
}

void Backend::exit_process(int code) {
    exit_now(code);
}

}  // namespace murra::gtk

namespace murra::platform {

std::unique_ptr<Platform> make_platform() {
    return std::make_unique<gtk::GtkPlatform>();
}

}  // namespace murra::platform
