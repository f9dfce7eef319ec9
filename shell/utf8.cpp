#include "utf8.h"

namespace murra {

Utf8Sequence next_utf8_sequence(std::string_view bytes) {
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
        Utf8Sequence sequence = next_utf8_sequence(bytes);
        out.append(sequence.valid ? bytes.substr(0, sequence.length) : k_replacement_character);
        bytes.remove_prefix(sequence.length);
    }
    return out;
}

}  // namespace murra
