#pragma once

#include <string>
#include <string_view>

namespace murra {

// The origin from which the embedded pages are served.
inline constexpr std::string_view k_app_origin = "murra://app";

// True for the native commands, which the access check always allows (the
// bridge admits them from the application origin only).
bool is_native_command(std::string_view name);

// True when the grant table lists the facility (named "group.action").
bool is_granted(std::string_view facility);

// Whether a page of the window `label`, loaded from `origin`, may call
// `facility`. Only the two windows of the program, on the application's own
// origin, get the grants; everyone may name a native command.
bool check_access(std::string_view facility, std::string_view label, std::string_view origin);

// The rejection a page receives for a refused facility.
std::string refusal_text(std::string_view facility);

}  // namespace murra
