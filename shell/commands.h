#pragma once

#include <optional>
#include <string_view>

#include "desktop_commands.h"
#include "error.h"
#include "platform/app.h"
#include "platform/shell.h"

namespace murra {

// Runs the native command `name` for a page of the window `caller_label`.
// Gives nothing when `name` is none of the eight commands (matched byte for
// byte, case-sensitively); the caller then rejects it as unknown. Page
// arguments are never read; the overlay is shown as `choices` say. exit_app
// does not return.
std::optional<platform::Answer> dispatch_command(platform::App& app, std::string_view name,
                                                 std::string_view caller_label,
                                                 const DesktopChoices& choices);

// The one way to show the control window: find or build it, make sure of its
// hook, show, restore from minimized (failure ignored) and focus. The tray
// and a second start use it too and drop the result.
Result<> show_main_window(platform::App& app);

}  // namespace murra
