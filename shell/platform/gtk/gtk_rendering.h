#pragma once

#include <webkit2/webkit2.h>

namespace murra::gtk {

// Tells a web view how to paint, as measured on this program's pages (see
// the README's performance table): without a GPU the layers are painted by
// the CPU, which is faster than through a software GL rasterizer.
void tune_rendering(WebKitSettings* settings);

// What the web processes must inherit for that; called first thing, on the
// main thread, before GTK starts any thread.
void prepare_rendering();

}  // namespace murra::gtk
