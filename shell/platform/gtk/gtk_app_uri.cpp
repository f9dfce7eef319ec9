#include "gtk_app_uri.h"

#include <glib.h>

namespace murra::gtk {

bool is_app_uri(const char* uri) {
    if (uri == nullptr) return false;
    g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    // Scheme and host compared whole: "murra://app.example" or a user part
    // ("murra://app@evil") is another origin.
    return parsed != nullptr && g_strcmp0(g_uri_get_scheme(parsed), k_app_scheme) == 0 &&
           g_strcmp0(g_uri_get_host(parsed), k_app_host) == 0 &&
           g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
}

}  // namespace murra::gtk
