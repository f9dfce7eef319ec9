#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "page_table.h"

namespace murra {

// What the application origin answers for one request path.
struct PageResponse {
    int status;  // 200, or 500 when not even the control page can be served
    std::string mime;
    std::vector<std::uint8_t> body;
};

// Decodes %XX escapes to bytes and reads the bytes as UTF-8, each invalid
// sequence becoming U+FFFD. Escapes that are not two hex digits stay as typed.
std::string percent_decode_lossy(std::string_view text);

// "/" followed by the non-empty parts of text, split at "/" and "\".
std::string page_key(std::string_view text);

// Serves a request path from the table: trailing "/" dropped, percent-decoded,
// then the key, the ".html" and "/index.html" forms, and the control page.
PageResponse lookup_page(const PageTable& table, std::string_view request_path);

}  // namespace murra
