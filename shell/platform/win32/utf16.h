#pragma once

#include <string>
#include <string_view>

namespace murra::win32 {

// Window-system text to the UTF-8 the core and the pages use. Every code unit
// is decoded; a surrogate without its partner becomes U+FFFD, as titles set
// by other programs may hold any 16-bit value.
std::string utf8_from_utf16(std::wstring_view text);

// UTF-8 to window-system text; a malformed sequence becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

}  // namespace murra::win32
