#pragma once

#include <webkit2/webkit2.h>

namespace murra::gtk {

// Tells a web view how to draw, as measured on this program's pages (see
// the README's performance table): a page whose content is always in motion
// is composited only where it changed, and without a GPU the layers are
// painted by the CPU, which is faster than through a software GL rasterizer.
void tune_rendering(WebKitSettings* settings, bool composite_changes_only);

}  // namespace murra::gtk
