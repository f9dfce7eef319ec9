#include "browser_source_protocol.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "mime_sniff.h"
#include "page_lookup.h"

namespace murra {
namespace {

constexpr std::string_view k_source_page = "/browser_source.html";
constexpr std::string_view k_assets = "/assets/";
// A page that lost its stream tries again after this long; the program
// restarting takes about as much.
constexpr int k_retry_ms = 1000;

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 503: return "Service Unavailable";
        default: return "Internal Server Error";
    }
}

using Header = std::pair<std::string_view, std::string_view>;

// Every response: nothing cached (the page set changes with the program), no
// CORS header, so no page of another origin can read it, and no Referer
// that would carry the token elsewhere. One request per connection.
std::string response_head(int status, std::string_view mime, std::size_t length,
                          std::initializer_list<Header> extra) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) +
                       "\r\nContent-Type: " + std::string(mime);
    if (length != std::string::npos) head += "\r\nContent-Length: " + std::to_string(length);
    head +=
        "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\nConnection: close\r\n";
    for (const auto& [name, value] : extra) {
        head.append(name).append(": ").append(value).append("\r\n");
    }
    return head + "\r\n";
}

std::string reply(int status, std::string_view mime, std::string_view body,
                  std::initializer_list<Header> extra = {}) {
    return response_head(status, mime, body.size(), extra) + std::string(body);
}

std::string plain_reply(int status, std::initializer_list<Header> extra = {}) {
    return reply(status, "text/plain; charset=utf-8", std::string(reason(status)) + "\n", extra);
}

Route refusal(int status, std::initializer_list<Header> extra = {}) {
    return {Route::Kind::reply, status, plain_reply(status, extra)};
}

bool same_text_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// A page reached through any other name (a DNS name rebound to 127.0.0.1)
// is another origin to the browser, and gets nothing.
bool host_is_ours(std::string_view host, std::uint16_t port) {
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) {
        return false;
    }
    host = host.substr(0, colon);
    return host == "127.0.0.1" || host == "[::1]" || same_text_ignoring_case(host, "localhost");
}

// Browsers name the requesting page's origin on every request another
// origin's page makes that it could read, and say how the request came
// about; anything but the source page itself, or OBS opening it, is refused.
bool requester_is_ours(const RequestHead& head) {
    if (head.origin && !same_text_ignoring_case(*head.origin, "http://" + *head.host)) return false;
    if (head.fetch_site && *head.fetch_site != "none" && *head.fetch_site != "same-origin") {
        return false;
    }
    return true;
}

std::string with_charset(std::string_view mime) {
    std::string type(mime);
    if (type.starts_with("text/")) type += "; charset=utf-8";
    return type;
}

Route page(const PageTable* pages, std::string_view key) {
    const StoredPage* stored = pages == nullptr ? nullptr : pages->find(key);
    if (stored == nullptr) return refusal(404);
    auto body = decompress(*stored);
    if (!body) return refusal(500);
    const std::string_view bytes(reinterpret_cast<const char*>(body->data()), body->size());
    return {Route::Kind::reply, 200, reply(200, with_charset(mime_for(key, *body)), bytes)};
}

}  // namespace

std::string source_token_text(const std::array<std::uint8_t, k_source_token_bytes>& bits) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bits) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

bool is_source_token(std::string_view text) {
    return text.size() == 2 * k_source_token_bytes &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool same_token(std::string_view given, std::string_view expected) {
    // The length is no secret: every token has the same.
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

std::string source_url(std::uint16_t port, std::string_view token) {
    return "http://127.0.0.1:" + std::to_string(port) + "/" + std::string(token) + "/";
}

std::string status_reply(int status) {
    // Full: a page that reconnects after this finds a free place sooner.
    if (status == 503) return plain_reply(status, {{"Retry-After", "2"}});
    return plain_reply(status);
}

Route route_request(const RequestHead& head, const SourceAddress& address,
                    const PageTable* pages) {
    if (!head.host || !host_is_ours(*head.host, address.port)) return refusal(421);
    if (!requester_is_ours(head)) return refusal(403);

    std::string_view path = head.target;
    path = path.substr(0, path.find('?'));
    if (!path.starts_with('/')) return refusal(404);
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    const std::string_view token = path.substr(0, slash);
    // Empty when the server has no token: nothing then passes.
    if (address.token.empty() || !same_token(token, address.token)) return refusal(404);
    if (head.method != "GET") return refusal(405, {{"Allow", "GET"}});

    const std::string_view rest = slash == std::string_view::npos ? "" : path.substr(slash);
    if (rest.empty()) {
        const std::string location = "/" + std::string(address.token) + "/";
        return {Route::Kind::reply, 308,
                reply(308, "text/plain; charset=utf-8", "", {{"Location", location}})};
    }
    if (rest == "/") return page(pages, k_source_page);
    if (rest == "/events") return {Route::Kind::stream, 200, {}};
    const std::string key = page_key(percent_decode_lossy(rest));
    if (!key.starts_with(k_assets)) return refusal(404);
    return page(pages, key);
}

std::string stream_opening() {
    return response_head(200, "text/event-stream; charset=utf-8", std::string::npos, {}) +
           "retry: " + std::to_string(k_retry_ms) + "\n\n";
}

std::string event_frame(std::string_view event, std::string_view json) {
    std::string frame;
    frame.reserve(event.size() + json.size() + 16);
    frame.append("event: ").append(event).append("\ndata: ").append(json).append("\n\n");
    return frame;
}

}  // namespace murra
