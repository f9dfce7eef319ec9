#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_request.h"
#include "page_table.h"

namespace murra {

// The browser source's capability: 128 random bits in the URL's path, as 32
// lowercase hexadecimal digits.
inline constexpr std::size_t k_source_token_bytes = 16;
std::string source_token_text(const std::array<std::uint8_t, k_source_token_bytes>& bits);
// Whether `text` has the form source_token_text gives.
bool is_source_token(std::string_view text);
// Whether `given` is `expected`, in a time that does not depend on where they
// differ, so that answer times cannot give the token away a digit at a time.
bool same_token(std::string_view given, std::string_view expected);

// "http://127.0.0.1:<port>/<token>/", the URL OBS is given.
std::string source_url(std::uint16_t port, std::string_view token);

// Where the server listens and the capability it answers to.
struct SourceAddress {
    std::uint16_t port = 0;
    std::string_view token;
};

// What the server does with one request: send `bytes` (a whole response)
// and end, or, for a stream, keep the connection and send events.
struct Route {
    enum class Kind { reply, stream };
    Kind kind = Kind::reply;
    int status = 0;     // the reply's status, for logs and tests
    std::string bytes;  // the whole reply; empty for a stream
};

// Decides what a request gets. Only a GET from this origin (Host the
// loopback address or localhost with the port, no foreign Origin or
// Sec-Fetch-Site) on the token's path is served:
//   /<token>/               the source page
//   /<token>/assets/<file>  the page set's assets
//   /<token>/events         the event stream
// A wrong or missing token gets the same 404 as any unknown path. Pages come
// from `pages`; without a table every page is a 404.
Route route_request(const RequestHead& head, const SourceAddress& address,
                    const PageTable* pages);

// A whole reply of the status's own short text, for refusals that come
// before a request could be routed (400, 431, 503).
std::string status_reply(int status);

// The response head of the event stream and its first field: how long a page
// waits before it connects again.
std::string stream_opening();
// One event of the stream; `json` must be JSON text on one line.
std::string event_frame(std::string_view event, std::string_view json);
// A comment: keeps the connection in use and tells a closed one apart.
inline constexpr std::string_view k_stream_heartbeat = ":\n\n";

}  // namespace murra
