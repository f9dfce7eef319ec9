#pragma once

// The application origin as GLib sees it: shared by the UI process and the
// web-process extension, which links no GTK.

namespace murra::gtk {

inline constexpr const char* k_app_scheme = "murra";
inline constexpr const char* k_app_host = "app";

// True for URIs on the application origin (murra://app, nothing else).
bool is_app_uri(const char* uri);

}  // namespace murra::gtk
