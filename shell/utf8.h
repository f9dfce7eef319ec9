#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace murra {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view k_replacement_character = "\xEF\xBF\xBD";

// How far the bytes at the start of a non-empty text follow one UTF-8
// sequence, by Unicode's table of well-formed sequences (so overlong forms and
// surrogates fail): the sequence's full length when it is complete and valid,
// otherwise the length of its longest valid prefix, at least 1 (the "maximal
// subpart" that becomes one U+FFFD, as browsers do).
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};
Utf8Sequence next_utf8_sequence(std::string_view bytes);

// The text with every ill-formed part replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace murra
