// murra-pages: shows what the program's page table holds and what it serves.
//
//   murra-pages list                 path, stored bytes, decompressed bytes
//   murra-pages lookup PATH          MIME type and byte count served for PATH
//   murra-pages lookup --body PATH   the served bytes themselves

#include <cstdio>
#include <iostream>
#include <string_view>

#include "config.h"
#include "page_lookup.h"

namespace {

int usage() {
    std::cerr << "usage: murra-pages list\n"
                 "       murra-pages lookup [--body] PATH\n";
    return 2;
}

int list(const murra::PageTable& pages) {
    for (const murra::StoredPage& page : pages.entries()) {
        std::printf("%-48.*s %10zu %10zu\n", static_cast<int>(page.path.size()), page.path.data(),
                    page.compressed.size(), page.original_size);
    }
    return 0;
}

int lookup(const murra::PageTable& pages, std::string_view path, bool body) {
    murra::PageResponse response = murra::lookup_page(pages, path);
    if (body) {
        std::fwrite(response.body.data(), 1, response.body.size(), stdout);
    } else if (response.status == 200) {
        std::printf("%s %zu\n", response.mime.c_str(), response.body.size());
    } else {
        std::printf("%d %.*s\n", response.status, static_cast<int>(response.body.size()),
                    reinterpret_cast<const char*>(response.body.data()));
    }
    return response.status == 200 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    auto configuration = murra::build_configuration();
    if (!configuration) {
        std::cerr << "murra-pages: " << configuration.error().message << '\n';
        return 1;
    }
    const murra::PageTable& pages = configuration->pages;
    std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "list" && argc == 2) return list(pages);
    if (command == "lookup" && argc == 3) return lookup(pages, argv[2], false);
    if (command == "lookup" && argc == 4 && std::string_view(argv[2]) == "--body") {
        return lookup(pages, argv[3], true);
    }
    return usage();
}
