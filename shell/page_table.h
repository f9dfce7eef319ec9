#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"

namespace murra {

// One file of the page set as the build stored it: Brotli-compressed bytes
// under a key that always begins with "/".
struct StoredPage {
    std::string_view path;
    std::span<const std::uint8_t> compressed;
    std::size_t original_size;
};

// The page set compiled into this binary (generated at build time).
std::span<const StoredPage> embedded_pages();

// Exact-key index over stored pages. Holds views into the pages, which must
// outlive it; immutable once built.
class PageTable {
  public:
    // Fails on a key that does not begin with "/" or that appears twice.
    static Result<PageTable> build(std::span<const StoredPage> pages);

    const StoredPage* find(std::string_view key) const;
    std::span<const StoredPage> entries() const { return m_pages; }

  private:
    explicit PageTable(std::span<const StoredPage> pages) : m_pages(pages) {}

    std::span<const StoredPage> m_pages;
    std::unordered_map<std::string_view, const StoredPage*> m_index;
};

// Decompresses one page anew. Nothing is cached, by design: the table is read
// rarely and the decompressed copies would outweigh it. Gives nothing when the
// stored bytes are not a valid Brotli stream of the recorded size.
std::optional<std::vector<std::uint8_t>> decompress(const StoredPage& page);

}  // namespace murra
