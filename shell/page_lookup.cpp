#include "page_lookup.h"

#include <optional>

#include "mime_sniff.h"

namespace murra {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

// How far the bytes at the start of text follow one UTF-8 sequence, by
// Unicode's table of well-formed sequences (so overlong forms and surrogates
// fail): the sequence's full length when it is complete and valid, otherwise
// the length of its longest valid prefix, at least 1 (the "maximal subpart"
// that becomes one U+FFFD, as browsers do).
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence next_sequence(std::string_view bytes) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = at(0);
    if (lead < 0x80) return {1, true};
    std::size_t full;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        full = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        full = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        full = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {1, false};
    }
    std::size_t n = 1;
    while (n < full && n < bytes.size()) {
        unsigned char lo = n == 1 ? low : 0x80, hi = n == 1 ? high : 0xBF;
        if (at(n) < lo || at(n) > hi) break;
        ++n;
    }
    return {n, n == full};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        Sequence sequence = next_sequence(bytes);
        out.append(sequence.valid ? bytes.substr(0, sequence.length) : k_replacement);
        bytes.remove_prefix(sequence.length);
    }
    return out;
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
