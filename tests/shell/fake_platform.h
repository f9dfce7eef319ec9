#pragma once

// A recording stand-in for the platform: windows, application handle and
// shell keep a log of what the core asked of them, and can be told to fail.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "platform/shell.h"

namespace murra::test {

// Thrown by FakeApp::exit_process, so a test can see the process "end".
struct ProcessExited {
    int code;
};

class FakeApp;

// One connection of the fake loopback server, as its peer sees it.
struct FakeConnection {
    std::string received;  // what the server wrote
    // How many more bytes the connection takes now; a write beyond it is
    // partial, as a full socket buffer makes it.
    std::size_t room = std::string::npos;
    bool broken = false;  // writes fail, as on a reset connection
    bool ended = false;
    bool closed = false;
};

// A loopback server that the test drives: connect() and send() act as a
// peer would, take() makes room and reports it, wake() is the timer.
class FakeServer final : public platform::LoopbackServer {
  public:
    FakeServer(FakeApp& app, std::uint16_t port, platform::ConnectionEvents& events);
    ~FakeServer() override;

    std::optional<std::size_t> write(platform::ConnectionId id, std::string_view bytes) override {
        FakeConnection& connection = connections.at(id);
        if (connection.broken || connection.closed) return std::nullopt;
        const std::size_t taken = std::min(bytes.size(), connection.room);
        if (connection.room != std::string::npos) connection.room -= taken;
        connection.received.append(bytes.substr(0, taken));
        return taken;
    }
    void end(platform::ConnectionId id) override { connections.at(id).ended = true; }
    void close(platform::ConnectionId id) override { connections.at(id).closed = true; }
    void wake_after(std::chrono::milliseconds delay) override { wake_delay = delay; }

    platform::ConnectionId connect() {
        const platform::ConnectionId id = next_id++;
        connections[id];
        events.on_connected(id);
        return id;
    }
    void send(platform::ConnectionId id, std::string_view bytes) { events.on_received(id, bytes); }
    void take(platform::ConnectionId id, std::size_t more = std::string::npos) {
        FakeConnection& connection = connections.at(id);
        connection.room = more == std::string::npos ? more : connection.room + more;
        events.on_writable(id);
    }
    void hang_up(platform::ConnectionId id) {
        connections.at(id).closed = true;
        events.on_disconnected(id);
    }
    void wake() {
        wake_delay.reset();
        events.on_wakeup();
    }

    FakeApp& app;
    std::uint16_t port;
    platform::ConnectionEvents& events;
    std::map<platform::ConnectionId, FakeConnection> connections;
    platform::ConnectionId next_id = 1;
    std::optional<std::chrono::milliseconds> wake_delay;  // the pending wake-up
};

// The tray icon as the core built it; click() and choose() act as the
// platform would on a pointer event or a menu choice.
// The platform's speech: what was said, in order, and the events to end it.
class FakeSpeech final : public platform::SpeechEngine {
  public:
    FakeSpeech(FakeApp& app, platform::SpeechEvents& events);
    ~FakeSpeech() override;

    std::expected<std::vector<platform::Voice>, platform::SpeechError> voices() override;
    std::expected<platform::UtteranceId, platform::SpeechError> speak(
        const platform::Utterance& utterance) override;
    void stop() override;

    // The platform heard the utterance to its end.
    void finish(platform::UtteranceId id) { events.on_utterance_ended(id, true); }

    FakeApp& app;
    platform::SpeechEvents& events;
    std::vector<platform::Utterance> said;
    platform::UtteranceId next_id = 1;
};

class FakeTray final : public platform::TrayIcon {
  public:
    FakeTray(platform::App& app, platform::TrayOptions options)
        : options(std::move(options)), m_app(app) {}
    platform::App& app() override { return m_app; }
    void click(const platform::TrayEvent& event) { options.on_tray_event(*this, event); }
    void choose(std::string_view id) { options.on_menu_event(m_app, id); }

    platform::TrayOptions options;

  private:
    platform::App& m_app;
};

class FakeWindow final : public platform::Window {
    FakeApp& m_app;

  public:
    FakeWindow(FakeApp& app, platform::WindowOptions options)
        : m_app(app), options(std::move(options)) {}

    const std::string& label() const override { return options.label; }
    Result<> show() override {
        return act("show", [&] { visible = true; });
    }
    Result<> hide() override {
        return act("hide", [&] { visible = false; });
    }
    Result<> unminimize() override {
        return act("unminimize", [&] { minimized = false; });
    }
    Result<> set_focus() override {
        return act("set_focus", [&] { focused = true; });
    }
    Result<> maximize() override {
        return act("maximize", [&] { maximized = true; });
    }
    Result<> set_ignore_cursor_events(bool ignore) override {
        return act("set_ignore_cursor_events", [&] { ignores_cursor = ignore; });
    }
    Result<> start_dragging() override {
        return act("start_dragging", [] {});
    }
    Result<> set_title(std::string_view text) override {
        return act("set_title", [&] { title = text; });
    }
    Result<> move_to_monitor(const platform::Monitor& target) override {
        return act("move_to_monitor " + target.id, [&] { monitor = target.id; });
    }
    Result<> set_capture_excluded(bool excluded) override {
        return act(excluded ? "exclude_from_capture" : "include_in_capture",
                   [&] { capture_excluded = excluded; });
    }
    void on_window_event(platform::WindowEventHandler handler) override {
        handlers.push_back(std::move(handler));
    }
    std::optional<std::uintptr_t> replace_procedure() override;

    // What the window system does on Alt+F4: handlers first, then closing
    // unless one of them prevented it. Returns whether the window closed.
    bool request_close();

    platform::WindowOptions options;
    std::vector<platform::WindowEventHandler> handlers;
    std::string title = options.title;
    bool visible = options.visible;
    bool maximized = options.maximized;
    bool minimized = false;
    bool focused = false;
    bool ignores_cursor = false;
    std::string monitor;  // id of the monitor it was last moved to
    bool capture_excluded = false;
    // What replace_procedure gives; nothing models a window without a handle.
    std::optional<std::uintptr_t> procedure = 0x5a5a;
    // Makes replace_procedure fail midway, as a broken backend might.
    bool fail_replacement = false;

  private:
    template <class Effect>
    Result<> act(const std::string& operation, Effect effect);
};

class FakeApp final : public platform::App {
  public:
    explicit FakeApp(AppConfig config) : m_config(std::move(config)) {}

    const AppConfig& config() const override { return m_config; }
    platform::Window* get_window(std::string_view label) override {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second.get();
    }
    Result<platform::Window*> build_window(const platform::WindowOptions& options) override {
        log.push_back("build " + options.label);
        if (failing.contains("build " + options.label))
            return fail("cannot build " + options.label);
        auto& slot = windows[options.label];
        slot = std::make_unique<FakeWindow>(*this, options);
        return slot.get();
    }
    std::string foreground_window_title() override { return foreground_title; }
    void deliver(std::string_view label, std::string_view event,
                 std::string_view payload) override {
        delivered.emplace_back(label, event, payload);
    }
    Result<platform::MenuItem> create_menu_item(std::string id, std::string text, bool enabled,
                                                std::optional<std::string> accelerator) override {
        log.push_back("menu_item " + id);
        if (failing.contains("menu_item " + id)) return fail("cannot create menu item " + id);
        return platform::MenuItem{std::move(id), std::move(text), enabled, std::move(accelerator)};
    }
    Result<platform::Menu> create_menu(std::vector<platform::MenuItem> items) override {
        log.push_back("menu");
        if (failing.contains("menu")) return fail("cannot create the menu");
        return platform::Menu{std::move(items)};
    }
    Result<platform::TrayIcon*> build_tray(platform::TrayOptions options) override {
        log.push_back("tray");
        if (failing.contains("tray")) return fail("no notification area");
        tray = std::make_unique<FakeTray>(*this, std::move(options));
        return tray.get();
    }
    std::vector<platform::Monitor> monitors() override { return monitor_list; }
    std::expected<void, platform::HotkeyError> set_hotkey(
        platform::HotkeyAction action, const std::optional<platform::Hotkey>& hotkey) override {
        const std::string name(platform::hotkey_action_name(action));
        const std::string text = hotkey ? platform::hotkey_text(*hotkey) : "none";
        log.push_back("hotkey " + name + " " + text);
        hotkeys.erase(name);
        // A combination that the other action still holds is as taken as one
        // another program holds: the desktop grants each combination once.
        const bool held_here =
            std::ranges::any_of(hotkeys, [&](const auto& held) { return held.second == text; });
        if (taken_hotkeys.contains(text) || held_here) {
            return std::unexpected(platform::HotkeyError{platform::HotkeyError::Kind::taken,
                                                         text + " is held by another program"});
        }
        if (failing.contains("hotkey " + name + " " + text)) {
            return std::unexpected(
                platform::HotkeyError{platform::HotkeyError::Kind::failed, "cannot grab " + text});
        }
        if (hotkey) hotkeys[name] = text;
        return {};
    }
    platform::HotkeyReach hotkey_reach() override { return reach; }
    platform::CaptureExclusion capture_exclusion() override { return capture; }
    Result<bool> autostart_enabled() override {
        if (failing.contains("autostart")) return fail("cannot read the login entries");
        return autostart;
    }
    Result<> set_autostart(bool enabled) override {
        log.push_back(enabled ? "autostart on" : "autostart off");
        if (failing.contains("autostart")) return fail("cannot write the login entries");
        autostart = enabled;
        return {};
    }
    bool started_at_login() override { return at_login; }
    std::optional<std::string> log_folder() override { return logs; }
    Result<> open_log_folder() override {
        log.push_back("open_log_folder");
        if (!logs) return fail("no log folder here");
        if (failing.contains("open_log_folder")) return fail("the file manager did not open");
        return {};
    }
    Result<std::vector<std::string>> font_families() override {
        log.push_back("font_families");
        if (failing.contains("font_families")) return fail("the font list cannot be read");
        return families;
    }
    std::expected<std::unique_ptr<platform::LoopbackServer>, platform::ListenError>
    listen_loopback(std::uint16_t port, platform::ConnectionEvents& events) override {
        log.push_back("listen " + std::to_string(port));
        if (taken_ports.contains(port)) {
            return std::unexpected(platform::ListenError{
                platform::ListenError::Kind::address_in_use,
                "127.0.0.1:" + std::to_string(port) + ": Address already in use"});
        }
        if (failing.contains("listen")) {
            return std::unexpected(
                platform::ListenError{platform::ListenError::Kind::failed, "no sockets here"});
        }
        return std::make_unique<FakeServer>(*this, port, events);
    }
    std::expected<std::unique_ptr<platform::SpeechEngine>, platform::SpeechError> open_speech(
        platform::SpeechEvents& events) override {
        log.push_back("open_speech");
        if (speech_error) return std::unexpected(*speech_error);
        return std::make_unique<FakeSpeech>(*this, events);
    }
    Result<> secure_random(std::span<std::uint8_t> bytes) override {
        if (failing.contains("random")) return fail("no random source");
        for (std::uint8_t& byte : bytes) byte = random_byte++;
        return {};
    }
    [[noreturn]] void exit_process(int code) override { throw ProcessExited{code}; }

    FakeWindow& window(std::string_view label) { return *windows.find(label)->second; }

    std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
    std::vector<std::string> log;   // "build main", "main.show", ...
    std::set<std::string> failing;  // entries of the log that should fail
    std::vector<std::tuple<std::string, std::string, std::string>> delivered;
    std::string foreground_title;
    std::unique_ptr<FakeTray> tray;
    std::vector<platform::Monitor> monitor_list;
    std::map<std::string, std::string> hotkeys;  // action -> combination it holds
    std::set<std::string> taken_hotkeys;         // combinations other programs hold
    platform::CaptureExclusion capture{.supported = true, .reason = {}};
    platform::HotkeyReach reach;
    bool autostart = false;
    bool at_login = false;
    std::optional<std::string> logs;
    std::vector<std::string> families;  // what font_families gives, as it stands
    std::set<std::uint16_t> taken_ports;  // held by other programs
    FakeServer* server = nullptr;         // the one listening now
    std::uint8_t random_byte = 0;         // secure_random counts up from here
    std::optional<platform::SpeechError> speech_error;  // open_speech fails with it
    std::vector<platform::Voice> voices;                // what the speech lists
    FakeSpeech* speech = nullptr;                       // the one open now

  private:
    AppConfig m_config;
};

inline FakeServer::FakeServer(FakeApp& app, std::uint16_t port,
                              platform::ConnectionEvents& events)
    : app(app), port(port), events(events) {
    app.server = this;
}

inline FakeServer::~FakeServer() {
    if (app.server == this) app.server = nullptr;
    app.log.push_back("stop " + std::to_string(port));
}

inline FakeSpeech::FakeSpeech(FakeApp& app, platform::SpeechEvents& events)
    : app(app), events(events) {
    app.speech = this;
}

inline FakeSpeech::~FakeSpeech() {
    if (app.speech == this) app.speech = nullptr;
}

inline std::expected<std::vector<platform::Voice>, platform::SpeechError> FakeSpeech::voices() {
    app.log.push_back("voices");
    return app.voices;
}

inline std::expected<platform::UtteranceId, platform::SpeechError> FakeSpeech::speak(
    const platform::Utterance& utterance) {
    app.log.push_back("speak " + utterance.text);
    if (app.failing.contains("speak")) {
        return std::unexpected(
            platform::SpeechError{platform::SpeechError::Kind::failed, "语音服务没有回应"});
    }
    said.push_back(utterance);
    return next_id++;
}

inline void FakeSpeech::stop() {
    app.log.push_back("stop speaking");
}

inline std::optional<std::uintptr_t> FakeWindow::replace_procedure() {
    m_app.log.push_back(options.label + ".replace_procedure");
    if (fail_replacement) throw std::runtime_error("replacement failed");
    return procedure;
}

inline bool FakeWindow::request_close() {
    platform::WindowEvent event(platform::WindowEvent::Kind::close_requested);
    for (auto& handler : handlers)
        handler(event);
    if (event.close_prevented()) return false;
    m_app.windows.erase(options.label);
    return true;
}

template <class Effect>
Result<> FakeWindow::act(const std::string& operation, Effect effect) {
    const std::string entry = options.label + "." + operation;
    m_app.log.push_back(entry);
    if (m_app.failing.contains(entry)) return fail(entry + " failed");
    effect();
    return {};
}

class FakeShell;
// Test code to run inside the "event loop", after the setup hook.
using LoopTurns = std::function<void(FakeShell&, FakeApp&)>;

class FakeShell final : public platform::Shell {
  public:
    FakeShell(platform::ShellDescription description, FakeApp& app, LoopTurns turns)
        : description(std::move(description)), m_app(app), m_turns(std::move(turns)) {}
    // The loop's first turn runs the setup hook, later turns the test's code;
    // then the loop "stops".
    int run() override {
        description.setup(m_app);
        if (m_turns) m_turns(*this, m_app);
        return 0;
    }
    // A page call as the bridge would receive it from the window `label`.
    // A later start of the program, as the single-instance facility reports it.
    void second_start(const std::vector<std::string>& arguments, std::string_view folder) {
        description.on_second_start(m_app, arguments, folder);
    }
    platform::Answer call(std::string_view label, std::string_view command,
                          const nlohmann::json& args = nullptr,
                          std::string_view origin = "murra://app") {
        return description.on_call(
            m_app, {.label = label, .origin = origin, .command = command, .args = args});
    }
    platform::ShellDescription description;

  private:
    FakeApp& m_app;
    LoopTurns m_turns;
};

class FakePlatform final : public platform::Platform {
  public:
    Result<std::unique_ptr<platform::Shell>> build(platform::ShellDescription description,
                                                   const Configuration& configuration) override {
        built = true;
        if (build_error) return fail(*build_error);
        app = std::make_unique<FakeApp>(configuration.app);
        app->failing = fail_on_build;
        return std::make_unique<FakeShell>(std::move(description), *app, while_running);
    }

    std::optional<std::string> build_error;
    std::set<std::string> fail_on_build;  // the app's `failing` from the start
    LoopTurns while_running;
    bool built = false;
    std::unique_ptr<FakeApp> app;
};

}  // namespace murra::test
