// Loaded into every web process of the program (a WebKit web-process
// extension), before any page lays out text: it adds the program's font
// rules to that process's fontconfig and sets how its allocator gives memory
// back.
//
// Fonts: the pages ask for "Microsoft YaHei UI" and "Segoe UI" first. Where
// neither is installed, fontconfig's stock aliases hand both to the default
// sans font, DejaVu Sans, and WebKit takes a character from the first family
// that has a glyph for it. DejaVu Sans has black-and-white outlines of many
// emoji (😂, 😀, ☺, ❤ …), so chat emoji came out as outlines although a
// colour emoji font is installed. Pointing both families at Noto Sans CJK
// SC, the closest match to the Chinese UI font and a font without emoji
// outlines, lets emoji fall through to the colour emoji font while Chinese
// and Latin text take the CJK face. On a system that has the real fonts the
// rules change nothing, and they touch no other program.

// Memory: every line in flight is a layer whose painted tiles are blocks of
// 128 KiB and more. glibc serves a block that size from its own mapping and
// unmaps it when freed, until the first such free: from then on it raises
// its mapping threshold to the block's size and serves the tiles from its
// heaps, where a flood's thousands of them stay, fragmented, once the lines
// are gone. A fixed threshold keeps every tile in its own mapping, so what a
// flood took goes back when its lines leave.

#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char k_font_rules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="strong">
    <family>Microsoft YaHei UI</family>
    <prefer><family>Noto Sans CJK SC</family></prefer>
  </alias>
  <alias binding="strong">
    <family>Segoe UI</family>
    <prefer><family>Noto Sans CJK SC</family></prefer>
  </alias>
</fontconfig>
)";

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    constexpr int k_mapping_threshold = 128 * 1024;  // glibc's own starting value
    if (mallopt(M_MMAP_THRESHOLD, k_mapping_threshold) == 0) {
        g_warning("could not fix the allocator's mapping threshold; a flood's memory may stay");
    }
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr ||
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(k_font_rules),
                                        FcTrue)) {
        g_warning("could not load the program's font rules; emoji may show as outlines");
    }
}
