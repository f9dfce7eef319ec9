#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace murra {

// Recognises content by its leading bytes: the signatures of common binary
// formats, then the HTML signatures of the WHATWG sniffing rules. Gives
// nothing for anything else, plain text included.
std::optional<std::string_view> sniff_content(std::span<const std::uint8_t> content);

// The type for the text after the last "." (or the whole text when it has
// none), case-insensitively; "text/html" when the extension is unknown.
std::string_view mime_from_extension(std::string_view text);

// The type a page is served with: content first (never for ".svg", whose
// leading bytes would pass for XML or HTML), then the extension.
std::string_view mime_for(std::string_view text, std::span<const std::uint8_t> content);

}  // namespace murra
