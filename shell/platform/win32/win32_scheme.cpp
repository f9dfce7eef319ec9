#include "win32_scheme.h"

#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "../../log.h"
#include "access_rules.h"
#include "page_lookup.h"
#include "utf16.h"

namespace murra::win32 {
namespace {

struct UriParts {
    std::string scheme;     // lower case
    std::string authority;  // as written
    std::string rest;       // from the first "/", "?" or "#" on
};

std::optional<UriParts> split_uri(std::string_view uri) {
    const std::size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    UriParts parts;
    for (char c : uri.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        parts.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    std::string_view after = uri.substr(colon + 1);
    if (!after.starts_with("//")) return std::nullopt;
    after.remove_prefix(2);
    const std::size_t end = std::min(after.find_first_of("/?#"), after.size());
    parts.authority = after.substr(0, end);
    parts.rest = after.substr(end);
    return parts;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
    auto parts = split_uri(uri);
    // The authority compared whole: "murra://app.example", "murra://app:1" or
    // a user part ("murra://x@app") is another origin.
    return parts && parts->scheme == "murra" && parts->authority == "app";
}

std::string app_path_of(std::string_view uri) {
    auto parts = split_uri(uri);
    if (!parts) return "/";
    std::string path = parts->rest.substr(0, parts->rest.find_first_of("?#"));
    return path.empty() ? "/" : path;
}

std::string origin_of(std::string_view uri) {
    if (is_app_uri(uri)) return std::string(k_app_origin);
    auto parts = split_uri(uri);
    if (!parts || parts->authority.empty()) return {};
    // The authority as written, user part and case included: whatever is not
    // exactly ours must never read as ours.
    return parts->scheme + "://" + parts->authority;
}

void answer_page_request(webview2::ICoreWebView2Environment& environment,
                         webview2::ICoreWebView2WebResourceRequestedEventArgs& request,
                         const PageTable& pages) {
    com_ptr<webview2::ICoreWebView2WebResourceRequest> details;
    LPWSTR raw_uri = nullptr;
    if (FAILED(request.get_Request(details.put())) || FAILED(details->get_Uri(&raw_uri))) return;
    const std::string uri = utf8_from_utf16(take_string(raw_uri));
    if (!is_app_uri(uri)) return;

    PageResponse page = lookup_page(pages, app_path_of(uri));
    com_ptr<IStream> body = com_ptr<IStream>::adopt(
        SHCreateMemStream(page.body.data(), static_cast<UINT>(page.body.size())));
    // Without the header fetch() sees no content type, only the loader does.
    const std::wstring headers = L"Content-Type: " + utf16_from_utf8(page.mime);
    com_ptr<webview2::ICoreWebView2WebResourceResponse> response;
    const HRESULT made = environment.CreateWebResourceResponse(
        body.get(), page.status, page.status == 200 ? L"OK" : L"Internal Server Error",
        headers.c_str(), response.put());
    if (FAILED(made) || !response || FAILED(request.put_Response(response.get()))) {
        log_printf("murra: cannot answer %s (error 0x%08lX)", uri.c_str(),
                   static_cast<unsigned long>(made));
    }
}

}  // namespace murra::win32
