#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "browser_source.h"
#include "platform/app.h"
#include "platform/shell.h"

namespace murra {

// Runs the native command `name` that drives the browser source, with the
// page's arguments; each answers with BrowserSource::state():
//   set_browser_source {enabled, port, token}
//   regenerate_browser_source_link
//   get_browser_source
// Gives nothing when `name` is none of them (matched byte for byte).
std::optional<platform::Answer> dispatch_browser_source_command(platform::App& app,
                                                                BrowserSource& source,
                                                                std::string_view name,
                                                                const nlohmann::json& args);

}  // namespace murra
