#include "config.h"

#include <algorithm>

namespace murra {

Result<Configuration> build_configuration(std::span<const StoredPage> pages,
                                          std::optional<Icon> icon) {
    if (icon && (icon->width <= 0 || icon->height <= 0 ||
                 icon->rgba.size() != static_cast<std::size_t>(icon->width) *
                                          static_cast<std::size_t>(icon->height) * 4)) {
        return fail("default window icon has " + std::to_string(icon->rgba.size()) +
                    " bytes of pixels for " + std::to_string(icon->width) + "x" +
                    std::to_string(icon->height));
    }
    auto table = PageTable::build(pages);
    if (!table) return std::unexpected(table.error());
    return Configuration{
        .app =
            {
                .product_name = "MURRA Danmaku",
                .version = MURRA_VERSION,
                .identifier = "app.murra.danmaku",
                .default_window_icon = icon,
                .windows_at_start = {},
                .content_security_policy = std::nullopt,
            },
        .pages = std::move(*table),
    };
}

Icon icon_for_size(const Icon& shown, int size) {
    const std::span<const Icon> renderings = embedded_icon_renderings();
    const bool ours = std::ranges::any_of(renderings, [&shown](const Icon& rendering) {
        return rendering.width == shown.width && rendering.height == shown.height &&
               rendering.rgba.data() == shown.rgba.data();
    });
    if (!ours || renderings.empty()) return shown;
    // Smallest first: the first one at least as large is the sharpest fit.
    for (const Icon& rendering : renderings)
        if (rendering.width >= size) return rendering;
    return renderings.back();
}

Result<Configuration> build_configuration() {
    return build_configuration(embedded_pages(), embedded_default_icon());
}

}  // namespace murra
