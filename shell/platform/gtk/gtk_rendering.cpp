#include "gtk_rendering.h"

#include <glib.h>

#include <initializer_list>
#include <utility>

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

void set_features(WebKitSettings* settings,
                  std::initializer_list<std::pair<const char*, bool>> wanted) {
    WebKitFeatureList* all = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(all, i);
        for (const auto& [identifier, enabled] : wanted) {
            // A WebKit without the feature keeps its own default.
            if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
                webkit_settings_set_feature_enabled(settings, feature, enabled);
            }
        }
    }
    webkit_feature_list_unref(all);
}

}  // namespace

void tune_rendering(WebKitSettings* settings, bool composite_changes_only) {
    // Composite only the damaged parts of a frame, and keep the damage as
    // separate rectangles: unified, eight lanes of flying text make one box
    // as large as the screen. Only for pages that change somewhere in every
    // frame: WebKit clears a transparent frame in full but then repaints
    // only the damage, so a page that stops changing would turn empty.
    if (composite_changes_only) {
        set_features(settings, {{"UseDamagingInformationForCompositing", true},
                                {"UnifyDamagedRegions", false}});
    }
    // Painting layers through llvmpipe costs seconds of shader compilation
    // before the first frame of a page and more CPU per layer; with a GPU,
    // WebKit's own choice (GPU painting) stays.
    static const bool cpu_painting = software_gl();
    if (cpu_painting) set_features(settings, {{"AcceleratedDrawing", false}});
}

}  // namespace murra::gtk
