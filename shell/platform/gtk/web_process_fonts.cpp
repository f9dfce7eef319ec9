// Loaded into every web process of the program (a WebKit web-process
// extension); it only adds the program's font rules to that process's
// fontconfig before any page lays out text.
//
// Why: the pages ask for "Microsoft YaHei UI" and "Segoe UI" first. Where
// neither is installed, fontconfig's stock aliases hand both to the default
// sans font, DejaVu Sans, and WebKit takes a character from the first family
// that has a glyph for it. DejaVu Sans has black-and-white outlines of many
// emoji (😂, 😀, ☺, ❤ …), so chat emoji came out as outlines although a
// colour emoji font is installed. Pointing both families at Noto Sans CJK
// SC, the closest match to the Chinese UI font and a font without emoji
// outlines, lets emoji fall through to the colour emoji font while Chinese
// and Latin text take the CJK face. On a system that has the real fonts the
// rules change nothing, and they touch no other program.

#include <fontconfig/fontconfig.h>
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
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr ||
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(k_font_rules),
                                        FcTrue)) {
        g_warning("could not load the program's font rules; emoji may show as outlines");
    }
}
