// Loaded into every web process of the program (a WebKit web-process
// extension), before any page lays out text: it adds the program's font
// rules to that process's fontconfig, sets the pace of the engine's
// allocator at rest (gtk_allocator.cpp) and lets the program's own pages
// have the C library's allocator give memory back.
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
// 128 KiB and more, which glibc serves from its heaps once the first of them
// has been freed; when a flood's lines have left, their blocks are free but
// their pages stay with the process. The overlay page, once its stage has
// emptied and WebKit has let go of the tiles, calls the function this module
// gives the program's own pages, and the allocator hands every free page
// back to the system. (Fixing the mapping threshold instead, so that each
// tile had its own mapping, returned as much, but a mapping per tile slowed
// every frame and made llvmpipe's painting threads fault several times as
// often: something there still reads a tile after it is freed, which an
// unmapped page turns into a crash.)
//
// A flood also leaves the engine's own memory behind (style, animation and
// layer records and the pages of its allocator), given back only under
// critical memory pressure. WebKit's check, every 30 s, finds that only above
// 240 MB, and a flood often left 150-200 MB that stayed for good: 60-110 MB
// above where the process had begun. On the page's last call after its stage
// emptied, where the engine still holds more than its check would leave
// alone, it gives back all it can then; an overlay at rest never gets there.

#include <fontconfig/fontconfig.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "gtk_allocator.h"
#include "gtk_app_uri.h"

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

constexpr const char k_give_back_memory[] = "murraGiveBackMemory";

// What WebKit holds above the level at which its own check clears caches.
constexpr std::size_t k_engine_release_bytes = static_cast<std::size_t>(
    murra::gtk::k_web_memory_limit_mb * murra::gtk::k_web_memory_caches_fraction * 1024 * 1024);

gboolean give_back_engine_memory(gpointer) {
    if (murra::gtk::give_back_engine_memory_above(k_engine_release_bytes)) malloc_trim(0);
    return G_SOURCE_REMOVE;
}

// `everything` is the page's last call after its stage emptied. Trimming is
// cheap and safe inside the call; the engine's release collects, so it runs
// from the main loop once the page's script has returned.
void give_back_memory(gboolean everything, gpointer) {
    malloc_trim(0);
    if (everything) g_idle_add(give_back_engine_memory, nullptr);
}

// Only the program's own pages get the function; a page from elsewhere has
// no business making the allocator work.
void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame,
                              gpointer) {
    if (!webkit_frame_is_main_frame(frame) || !murra::gtk::is_app_uri(webkit_frame_get_uri(frame)))
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* function =
        jsc_value_new_function(context, k_give_back_memory, G_CALLBACK(give_back_memory), nullptr,
                               nullptr, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
    JSCValue* global = jsc_context_get_global_object(context);
    jsc_value_object_set_property(global, k_give_back_memory, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
    murra::gtk::slow_allocator_scavenger();
    if (!murra::gtk::can_give_back_engine_memory())
        g_warning("this WebKit cannot be asked to give memory back; a flood's may stay");
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr || !FcConfigParseAndLoadFromMemory(
                                 config, reinterpret_cast<const FcChar8*>(k_font_rules), FcTrue)) {
        g_warning("could not load the program's font rules; emoji may show as outlines");
    }
}
