#include "win32_app.h"

#include "../../app.h"
#include "../../log.h"
#include "../../page_table.h"
#include "../../process_exit.h"
#include "utf16.h"
#include "win32_autostart.h"
#include "win32_capture.h"
#include "win32_desktop_window.h"
#include "win32_dpi.h"
#include "win32_environment.h"
#include "win32_font_families.h"
#include "win32_message_window.h"
#include "win32_instance.h"
#include "win32_loader.h"
#include "win32_log.h"
#include "win32_loopback.h"
#include "win32_monitors.h"
#include "win32_speech.h"
#include "win32_title.h"
#include "win32_tray.h"
#include "win32_window.h"
#include "win32_wndproc.h"

namespace murra::win32 {
namespace {

constexpr wchar_t k_messages_class[] = L"MurraDanmakuMessages";
constexpr UINT k_run_setup = WM_APP + 1;
// The page side of the bridge on the Edge web view, served from the page set
// like every other page file.
constexpr std::string_view k_bridge_script_path = "/assets/webview_shim.js";

class Win32Shell final : public platform::Shell {
  public:
    explicit Win32Shell(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}
    int run() override { return m_backend->run(); }

  private:
    std::unique_ptr<Backend> m_backend;
};

class Win32Platform final : public platform::Platform {
  public:
    Result<std::unique_ptr<platform::Shell>> build(platform::ShellDescription description,
                                                   const Configuration& configuration) override {
        auto backend = std::make_unique<Backend>(std::move(description), configuration);
        if (auto ready = backend->init(); !ready) return std::unexpected(ready.error());
        return std::make_unique<Win32Shell>(std::move(backend));
    }
};

}  // namespace

Backend::Backend(platform::ShellDescription description, const Configuration& configuration)
    : m_description(std::move(description)), m_configuration(configuration) {
    if (const auto& icon = m_configuration.app.default_window_icon) m_icon = icon_from_rgba(*icon);
    set_main_wndproc_app(this);
}

Backend::~Backend() {
    m_windows.clear();
    m_trays.clear();
    set_main_wndproc_app(nullptr);
}

Result<> Backend::init() {
    // Before any window, the message box included: the awareness of a
    // process is settled by its first window.
    const DpiAwareness awareness = declare_dpi_awareness();
    // Then the runtime, so that a machine without one gets its message
    // before anything is made: no window, no tray icon, no data or log folder.
    RuntimeSearch search = find_webview_runtime();
    if (!search.runtime) {
        show_missing_runtime_message(search);
        return fail("no Microsoft Edge WebView2 Runtime that this program can use is installed");
    }
    // From here on a start that fails has something to send us.
    if (auto opened =
            open_program_log(config().identifier, config().product_name, config().version);
        opened) {
        m_log_open = true;
    } else {
        log_printf("murra: no log file: %s", opened.error().message.c_str());
    }
    log_printf("murra: DPI awareness %s, %u dpi", dpi_awareness_name(awareness), dpi_of_system());
    log_printf("murra: using %s", search.runtime->description.c_str());
    if (const StoredPage* shim = m_configuration.pages.find(k_bridge_script_path)) {
        if (auto text = decompress(*shim)) {
            m_bridge_script = utf16_from_utf8(std::string_view(
                reinterpret_cast<const char*>(text->data()), text->size()));
        }
    }
    if (m_bridge_script.empty()) return fail("the page set has no bridge script");
    // The runtime calls back on this thread, which must be a single-threaded
    // apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) return fail("cannot initialise COM on the main thread");

    HWND messages = create_message_window(k_messages_class, messages_proc);
    if (messages == nullptr) return fail("cannot create the message window");
    m_messages = unique_window(messages);
    SetWindowLongPtrW(messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

    // Last, so that a later start ends before it has built anything that
    // shows, and after everything that could fail for it as well.
    auto instance = claim_single_instance(
        config().identifier, [this](const Handover& handover) { second_start(handover); });
    if (!instance) return std::unexpected(instance.error());
    m_instance = std::move(*instance);

    auto desktop = DesktopWindow::create({
        .hotkey =
            [this](platform::HotkeyAction action) {
                if (m_description.on_hotkey) m_description.on_hotkey(*this, action);
            },
        .monitors_changed =
            [this] {
                if (m_description.on_monitors_changed) m_description.on_monitors_changed(*this);
            },
    });
    if (!desktop) return std::unexpected(desktop.error());
    m_desktop = std::move(*desktop);

    const std::wstring data_folder = web_view_data_folder(config().identifier);
    if (data_folder.empty()) return fail("the user's local application data folder is unknown");
    m_environment = std::make_shared<WebViewEnvironment>(
        std::move(*search.runtime), data_folder, [this](HRESULT error) {
            show_runtime_failure_message(error);
            exit_process(k_exit_startup_failed);
        });
    return {};
}

int Backend::run() {
    // Posted, so that the hook runs from inside the loop, as on every
    // platform: what it builds may already rely on messages being pumped.
    PostMessageW(m_messages.get(), k_run_setup, 0, 0);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

LRESULT CALLBACK Backend::messages_proc(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == k_run_setup) {
        self->run_setup();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Backend::run_setup() {
    for (const platform::WindowOptions& options : config().windows_at_start) {
        (void)build_window(options);
    }
    m_description.setup(*this);
    m_set_up = true;
    for (const Handover& early : std::exchange(m_early_second_starts, {}))
        second_start(early);
}

void Backend::second_start(const Handover& handover) {
    // A start that arrives before the setup hook ran waits for it, so the
    // tray and the control window are built in their own order.
    if (!m_set_up) {
        m_early_second_starts.push_back(handover);
        return;
    }
    m_description.on_second_start(*this, handover.arguments, handover.working_directory);
}

platform::Window* Backend::get_window(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Result<platform::Window*> Backend::build_window(const platform::WindowOptions& options) {
    auto window = build_host_window(options);
    if (!window) return std::unexpected(window.error());
    (*window)->attach_web_view(options);
    return *window;
}

Result<Win32Window*> Backend::build_host_window(const platform::WindowOptions& options) {
    if (m_windows.contains(options.label)) {
        return fail("a window labelled " + options.label + " already exists");
    }
    auto window = Win32Window::build(*this, options);
    if (!window) return std::unexpected(window.error());
    Win32Window* result = window->get();
    m_windows.emplace(options.label, std::move(*window));
    return result;
}

void Backend::forget_window(const std::string& label) {
    auto it = m_windows.find(label);
    if (it != m_windows.end()) m_windows.erase(it);
}

std::string Backend::foreground_window_title() {
    return win32::foreground_window_title();
}

void Backend::deliver(std::string_view label, std::string_view event,
                      std::string_view payload_json) {
    auto it = m_windows.find(label);
    if (it != m_windows.end()) it->second->deliver(event, payload_json);
}

std::vector<platform::Monitor> Backend::monitors() {
    return list_monitors();
}

std::expected<void, platform::HotkeyError> Backend::set_hotkey(
    platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) {
    if (!m_desktop) {
        if (!hotkey) return {};
        return std::unexpected(platform::HotkeyError{platform::HotkeyError::Kind::failed,
                                                     "the shell is not running yet"});
    }
    return m_desktop->hotkeys().set(action, hotkey);
}

platform::HotkeyReach Backend::hotkey_reach() {
    return {};  // RegisterHotKey's combinations act whichever window has the focus
}

platform::CaptureExclusion Backend::capture_exclusion() {
    return win32::capture_exclusion();
}

Result<bool> Backend::autostart_enabled() {
    return win32::autostart_enabled(utf16_from_utf8(config().product_name));
}

Result<> Backend::set_autostart(bool enabled) {
    return win32::set_autostart(utf16_from_utf8(config().product_name), enabled);
}

bool Backend::started_at_login() {
    return has_autostart_argument(GetCommandLineW());
}

std::optional<std::string> Backend::log_folder() {
    if (!m_log_open) return std::nullopt;
    return utf8_from_utf16(win32::log_folder(config().identifier));
}

Result<> Backend::open_log_folder() {
    if (!m_log_open) return fail("the program keeps no log file on this computer");
    return open_in_explorer(win32::log_folder(config().identifier));
}

Result<std::vector<std::string>> Backend::font_families() {
    return chinese_font_families();
}

std::expected<std::unique_ptr<platform::LoopbackServer>, platform::ListenError>
Backend::listen_loopback(std::uint16_t port, platform::ConnectionEvents& events) {
    auto server = Win32LoopbackServer::listen(port, events);
    if (!server) {
        log_printf("murra: browser source: %s", server.error().message.c_str());
        return std::unexpected(server.error());
    }
    // Where it listens, for a machine where OBS cannot connect; the URL's
    // token is the capability and stays out of the log.
    std::string addresses;
    for (const std::string& address : (*server)->addresses())
        addresses += (addresses.empty() ? "" : ", ") + address;
    log_printf("murra: browser source: listening on %s", addresses.c_str());
    return std::move(*server);
}

std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError>
Backend::open_speech(platform::SpeechEvents& events) {
    auto engine = Win32Speech::open(events);
    if (!engine) {
        log_printf("murra: speech: %s", engine.error().message.c_str());
        return std::unexpected(engine.error());
    }
    return std::unique_ptr<platform::SpeechEngine>(std::move(*engine));
}

Result<> Backend::secure_random(std::span<std::uint8_t> bytes) {
    return system_random(bytes);
}

HWND Backend::desktop_window() const {
    return m_desktop ? m_desktop->handle() : nullptr;
}

void Backend::exit_process(int code) {
    exit_now(code);
}

}  // namespace murra::win32

namespace murra::platform {

std::unique_ptr<Platform> make_platform() {
    return std::make_unique<win32::Win32Platform>();
}

}  // namespace murra::platform
