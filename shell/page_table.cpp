#include "page_table.h"

#include <brotli/decode.h>

#include <string>

namespace murra {

Result<PageTable> PageTable::build(std::span<const StoredPage> pages) {
    PageTable table(pages);
    table.m_index.reserve(pages.size());
    for (const StoredPage& page : pages) {
        if (!page.path.starts_with('/')) {
            return fail("page key does not begin with '/': " + std::string(page.path));
        }
        if (!table.m_index.emplace(page.path, &page).second) {
            return fail("page key stored twice: " + std::string(page.path));
        }
    }
    return table;
}

const StoredPage* PageTable::find(std::string_view key) const {
    auto it = m_index.find(key);
    return it == m_index.end() ? nullptr : it->second;
}

std::optional<std::vector<std::uint8_t>> decompress(const StoredPage& page) {
    // One spare byte: an overlong stream then shows as a length mismatch, and
    // an empty page still has a buffer to point at.
    std::vector<std::uint8_t> out(page.original_size + 1);
    std::size_t decoded = out.size();
    BrotliDecoderResult result = BrotliDecoderDecompress(
        page.compressed.size(), page.compressed.data(), &decoded, out.data());
    // A stream that decodes to a different length than the build recorded is
    // as broken as one that does not decode at all.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != page.original_size) {
        return std::nullopt;
    }
    out.resize(decoded);
    return out;
}

}  // namespace murra
