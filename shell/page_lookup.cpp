#include "page_lookup.h"

#include <optional>

#include "mime_sniff.h"
#include "utf8.h"

namespace murra {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::vector<std::uint8_t>> load(const PageTable& table, std::string_view key) {
    const StoredPage* page = table.find(key);
    if (page == nullptr) return std::nullopt;
    return decompress(*page);
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            bytes.push_back(
                static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            bytes.push_back(text[i]);
        }
    }
    return utf8_lossy(bytes);
}

std::string page_key(std::string_view text) {
    std::string key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view part = text.substr(start, end - start);
        // Empty and "." parts name no folder; ".." is kept as a plain part: the
        // table has no folders to climb, so it can only miss.
        if (!part.empty() && part != ".") {
            key.push_back('/');
            key.append(part);
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

PageResponse lookup_page(const PageTable& table, std::string_view request_path) {
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string text = percent_decode_lossy(request_path);
    if (text.empty()) {
        text = "index.html";
    } else if (text.starts_with('/')) {
        text.erase(0, 1);
    }

    const std::string candidates[] = {page_key(text), page_key(text + ".html"),
                                      page_key(text + "/index.html"), "/index.html"};
    for (const std::string& key : candidates) {
        if (auto body = load(table, key)) {
            std::string mime(mime_for(text, *body));
            return {200, std::move(mime), std::move(*body)};
        }
    }
    std::string message = "asset not found: " + text;
    return {500, "text/plain", std::vector<std::uint8_t>(message.begin(), message.end())};
}

}  // namespace murra
