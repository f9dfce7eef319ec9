#include <libsoup/soup.h>

#include "../../page_lookup.h"
#include "gtk_app.h"

namespace murra::gtk {
namespace {

void free_bytes(gpointer data) {
    delete static_cast<std::vector<std::uint8_t>*>(data);
}

void answer(WebKitURISchemeRequest* request, PageResponse response) {
    // The body moves to the heap and the stream frees it, so the bytes are
    // copied exactly once: from the decompressor into the response.
    auto* body = new std::vector<std::uint8_t>(std::move(response.body));
    const gssize size = static_cast<gssize>(body->size());
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(body->data(), size, nullptr);
    g_object_set_data_full(G_OBJECT(stream), "murra-body", body, free_bytes);

    g_autoptr(WebKitURISchemeResponse) reply = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(reply, response.status,
                                          response.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(reply, response.mime.c_str());
    // Without the header fetch() sees no content type, only the loader does.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", response.mime.c_str());
    soup_message_headers_set_content_length(headers, size);
    webkit_uri_scheme_response_set_http_headers(reply, headers);
    webkit_uri_scheme_request_finish_with_response(request, reply);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto* pages = static_cast<const PageTable*>(data);
    if (!is_app_uri(webkit_uri_scheme_request_get_uri(request))) {
        g_autoptr(GError) error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such host on this scheme");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    answer(request, lookup_page(*pages, webkit_uri_scheme_request_get_path(request)));
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const PageTable& pages) {
    webkit_web_context_register_uri_scheme(context, k_app_scheme, handle_request,
                                           const_cast<PageTable*>(&pages), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so module scripts and storage behave as on HTTPS; CORS-enabled,
    // so fetch() works. Never "local": that breaks module scripts.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_app_scheme);
}

}  // namespace murra::gtk
