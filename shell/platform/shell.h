#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "../error.h"
#include "app.h"

namespace murra {
struct Configuration;
}

namespace murra::platform {

// One call that a page made through the bridge.
struct PageCall {
    std::string_view label;   // label of the window whose web view called
    std::string_view origin;  // origin of the calling document, e.g. "murra://app"
    std::string_view command;
    const nlohmann::json& args;
};

// A value for the page's promise, or the one error text it rejects with.
using Answer = std::expected<nlohmann::json, std::string>;

using CallHandler = std::function<Answer(App&, const PageCall&)>;
using SetupHook = std::function<void(App&)>;
// Runs in the running instance, on the main thread, for every later start of
// the program, with that start's arguments (its own name first) and folder.
using SecondStartHandler = std::function<void(App&, const std::vector<std::string>& arguments,
                                              std::string_view working_directory)>;
using PageCommittedHandler = std::function<void(App&, std::string_view label)>;
using HotkeyHandler = std::function<void(App&, HotkeyAction)>;
using MonitorsChangedHandler = std::function<void(App&)>;
using HotkeyReachChangedHandler = std::function<void(App&)>;

// What the program hands to the platform before the shell is built.
struct ShellDescription {
    SecondStartHandler on_second_start;
    CallHandler on_call;
    // A new document committed in the window `label`: the earlier page, and
    // whatever it registered, is gone; the new one has run no script yet.
    PageCommittedHandler on_page_committed;
    // A combination given to App::set_hotkey was pressed, whichever window
    // had the focus.
    HotkeyHandler on_hotkey;
    // A monitor was plugged in or out, or changed its geometry.
    MonitorsChangedHandler on_monitors_changed;
    // Where the global shortcuts act changed (App::hotkey_reach).
    HotkeyReachChangedHandler on_hotkey_reach_changed;
    // Runs once, on the main thread, when the event loop first turns.
    SetupHook setup;
};

// A built shell, ready to run its event loop.
class Shell {
  public:
    virtual ~Shell() = default;
    // Runs the event loop on the calling thread. The process normally ends
    // from inside it; the value is the exit code should the loop ever stop.
    virtual int run() = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;
    // Creates the event loop, registers the page origin and the bridge, and
    // makes the single-instance check. The configuration must outlive the shell.
    virtual Result<std::unique_ptr<Shell>> build(ShellDescription description,
                                                 const Configuration& configuration) = 0;
};

// The backend compiled into this binary.
std::unique_ptr<Platform> make_platform();

}  // namespace murra::platform
