#pragma once

// A small page set built in memory, compressed the way the build does it.

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "page_table.h"

namespace murra::test {

class PageSet {
  public:
    // Adds a page whose stored bytes are a valid Brotli stream of content.
    PageSet& add(std::string path, std::string content) {
        std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
        std::size_t size = out.size();
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                              out.data());
        out.resize(size);
        return store(std::move(path), std::move(out), content.size());
    }
    // Adds a page whose stored bytes do not decompress.
    PageSet& add_corrupt(std::string path) {
        return store(std::move(path), {0xFF, 0xFF, 0xFF, 0xFF}, 10);
    }
    const std::vector<StoredPage>& pages() const { return m_pages; }

  private:
    PageSet& store(std::string path, std::vector<std::uint8_t> bytes, std::size_t size) {
        m_paths.push_back(std::move(path));
        m_bytes.push_back(std::move(bytes));
        m_pages.push_back({m_paths.back(), m_bytes.back(), size});
        return *this;
    }
    // Deques keep addresses stable, so the views stay valid.
    std::deque<std::string> m_paths;
    std::deque<std::vector<std::uint8_t>> m_bytes;
    std::vector<StoredPage> m_pages;
};

}  // namespace murra::test
