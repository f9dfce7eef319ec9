#include "gtk_rendering.h"

#include <glib.h>

namespace murra::gtk {
namespace {

// Mesa can only render in software without a DRM render node: the web
// process's GL is then llvmpipe.
bool software_gl() {
    g_autoptr(GDir) devices = g_dir_open("/dev/dri", 0, nullptr);
    if (devices == nullptr) return true;
    while (const char* name = g_dir_read_name(devices)) {
        if (g_str_has_prefix(name, "renderD")) return false;
    }
    return true;
}

void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        // A WebKit without the feature keeps its own default.
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
            webkit_settings_set_feature_enabled(settings, feature, enabled);
        }
    }
    webkit_feature_list_unref(all);
}

// Read once: the web processes must see the same answer as the views.
bool cpu_painting() {
    static const bool software = software_gl();
    return software;
}

}  // namespace

void prepare_rendering() {
    // WebKit's painting threads hand their tiles to llvmpipe from threads of
    // their own; under load one of them then faulted inside llvmpipe about
    // every other time 300 lines flew (a web process lost, both pages
    // reloaded). With that work on the web process's main thread, none in
    // thirteen such runs, at the same frame rate. Set before any thread exists,
    // for the web processes to inherit; a value the user set stays.
    if (!cpu_painting()) return;
    g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
    // llvmpipe keeps a finished frame's draw lists, and a reference to every
    // texture they drew, until it takes that frame's slot for a new one, and
    // it always takes the first free slot. With rasterizer threads a busy
    // compositor fills several slots; once the load is gone only the first
    // is ever taken again, and after a flood the others held the textures of
    // the last thousand lines, about 200 MB, for good. Rasterizing on the
    // compositor's own thread needs one slot, so a flood's memory comes back
    // (30,000 lines: 321 MB before, 314 MB after). It also costs a third less
    // CPU at the same 60 frames/s with 20 lines in flight (107 % of a core
    // against 158 %); with 100 lines the threads drew 26-30 frames/s for
    // 178 %, one thread draws 15-18 for 117 %.
    g_setenv("LP_NUM_THREADS", "0", FALSE);
}

void tune_rendering(WebKitSettings* settings) {
    // Painting layers through llvmpipe costs seconds of shader compilation
    // before the first frame of a page and more CPU per layer; with a GPU,
    // WebKit's own choice (GPU painting) stays.
    if (cpu_painting()) set_feature(settings, "AcceleratedDrawing", false);
}

}  // namespace murra::gtk
