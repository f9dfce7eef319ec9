#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error.h"
#include "page_table.h"
#include "platform/window.h"

namespace murra {

// An RGBA picture, 8 bits per channel, not premultiplied, rows top to bottom.
struct Icon {
    int width;
    int height;
    std::span<const std::uint8_t> rgba;
};

// The 16-pixel rendering of the application icon compiled into this binary.
Icon embedded_default_icon();
// Every rendering of the application icon compiled into this binary, one per
// size, smallest first (the first is embedded_default_icon()). The same
// renderings are the build's icon files, so a theme's icon matches them.
std::span<const Icon> embedded_icon_renderings();
// What a place that shows `size` pixels draws of `shown`: when it is a
// rendering of the application icon, the rendering of that size, else the
// smallest larger one, else the largest; any other picture as it is.
Icon icon_for_size(const Icon& shown, int size);

// Fixed at build time, read-only once built.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::optional<Icon> default_window_icon;
    // Windows the platform builds by itself when the loop starts; the program
    // builds its own, so this stays empty.
    std::vector<platform::WindowOptions> windows_at_start;
    // Pages are served as stored, without a policy header.
    std::optional<std::string> content_security_policy;
};

struct Configuration {
    AppConfig app;
    PageTable pages;
};

// Identity, icon and page table of this program. Fails when the stored data
// is inconsistent (an icon of the wrong size, a bad or repeated page key).
Result<Configuration> build_configuration(std::span<const StoredPage> pages,
                                          std::optional<Icon> icon);
Result<Configuration> build_configuration();

}  // namespace murra
