#include "app.h"

#include <algorithm>
#include <optional>

#include "bridge.h"
#include "commands.h"
#include "desktop_commands.h"
#include "stack_thread.h"
#include "tray.h"
#include "window_set.h"

namespace murra {
namespace {

// The start-up hook: runs once when the loop is ready. Any failure ends it at
// once, so a step that fails leaves the later ones undone.
Result<> setup(platform::App& app, Bridge& bridge) {
    if (auto tray = install_tray(app); !tray) return tray;

    auto window = ensure_main_window(app);
    if (!window) return std::unexpected(window.error());
    (*window)->on_window_event([&app, &bridge](platform::WindowEvent& event) {
        handle_main_close_request(app, event);
        if (event.kind() == platform::WindowEvent::Kind::close_requested) {
            // The page decides what follows (its close dialog); it learns of
            // the request after the window is already hidden.
            bridge.emit_to(app, k_main_label, "close-requested", nullptr);
        }
    });
    return {};
}

}  // namespace

int start(platform::Platform& platform, std::ostream& errors, const ConfigurationBuilder& build) {
    // Pages and windows meet in the bridge; it outlives the shell below.
    Bridge bridge;

    platform::ShellDescription description;
    description.on_second_start = [](platform::App& app, const std::vector<std::string>& arguments,
                                     std::string_view) {
        // The login entry starting while the program already runs: the user
        // asked for it to sit in the tray, and it does. No other argument is read.
        if (std::ranges::find(arguments, platform::k_autostart_argument) != arguments.end()) return;
        (void)show_main_window(app);
    };
    description.on_call = [&bridge](platform::App& app, const platform::PageCall& call) {
        return bridge.handle_call(app, call);
    };
    description.on_page_committed = [&bridge](platform::App&, std::string_view label) {
        bridge.page_committed(label);
    };
    description.on_hotkey = [&bridge](platform::App& app, platform::HotkeyAction action) {
        // The control page owns what the overlay shows, so the key goes there.
        bridge.emit_to(app, k_main_label, "hotkey",
                       {{"action", platform::hotkey_action_name(action)}});
    };
    description.on_monitors_changed = [&bridge](platform::App& app) {
        bridge.monitors_changed(app);
    };
    description.on_hotkey_reach_changed = [&bridge](platform::App& app) {
        bridge.emit_to(app, k_main_label, "hotkey-reach-changed", hotkey_reach_json(app));
    };
    description.setup = [&errors, &bridge](platform::App& app) {
        if (auto done = setup(app, bridge); !done) {
            errors << "Failed to setup app: error encountered during setup hook: "
                   << done.error().message << std::endl;
            app.exit_process(k_exit_startup_failed);
        }
    };

    std::optional<Result<Configuration>> built;
    if (!run_on_thread_with_stack(k_configuration_stack_size, [&] { built = build(); })) {
        errors << "unable to create thread with 8MiB stack" << std::endl;
        return k_exit_startup_failed;
    }
    if (!*built) {
        errors << "building the application configuration failed: " << built->error().message
               << std::endl;
        return k_exit_startup_failed;
    }
    const Configuration& configuration = **built;
    bridge.use_pages(configuration.pages);

    auto shell = platform.build(std::move(description), configuration);
    if (!shell) {
        errors << "failed to run MURRA danmaku desktop: " << shell.error().message << std::endl;
        return k_exit_startup_failed;
    }
    return (*shell)->run();
}

}  // namespace murra
