#include "gtk_frame_diff.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace murra::gtk {
namespace {

constexpr const char* k_window_key = "murra-frame-diff";
// Changes are found per tile: small enough that a line of text flying by
// repaints little more than itself, large enough to keep the region short.
constexpr int k_tile = 32;

bool composited(GdkWindow* window) {
    return gdk_screen_is_composited(gdk_window_get_screen(window));
}

}  // namespace

FrameDiff::FrameDiff(GtkWidget* view) : m_view(view) {
    g_signal_connect(view, "realize", G_CALLBACK(on_realize), this);
    g_signal_connect(view, "unrealize", G_CALLBACK(on_unrealize), this);
    g_signal_connect(view, "map", G_CALLBACK(on_map), this);
    g_signal_connect(view, "draw", G_CALLBACK(on_draw), this);
    if (gtk_widget_get_realized(view)) on_realize(view, this);
}

FrameDiff::~FrameDiff() {
    g_signal_handlers_disconnect_by_data(m_view, this);
    on_unrealize(m_view, this);
}

void FrameDiff::on_realize(GtkWidget* view, gpointer data) {
    auto* self = static_cast<FrameDiff*>(data);
    self->m_window = gtk_widget_get_window(view);
    if (self->m_window == nullptr) return;
    g_object_set_data(G_OBJECT(self->m_window), k_window_key, self);
    gdk_window_set_invalidate_handler(self->m_window, on_invalidate);
    self->m_clock = gdk_window_get_frame_clock(self->m_window);
    if (self->m_clock != nullptr) {
        g_signal_connect(self->m_clock, "before-paint", G_CALLBACK(on_before_paint), self);
    }
}

void FrameDiff::on_unrealize(GtkWidget*, gpointer data) {
    auto* self = static_cast<FrameDiff*>(data);
    if (self->m_clock != nullptr) {
        g_signal_handlers_disconnect_by_data(self->m_clock, self);
        self->m_clock = nullptr;
    }
    if (self->m_window != nullptr) {
        gdk_window_set_invalidate_handler(self->m_window, nullptr);
        g_object_set_data(G_OBJECT(self->m_window), k_window_key, nullptr);
        self->m_window = nullptr;
    }
    self->m_pending = false;
    self->forget_frames();
}

void FrameDiff::on_map(GtkWidget*, gpointer data) {
    // A window mapped again starts with nothing in it: the next frame must
    // be painted whole.
    static_cast<FrameDiff*>(data)->m_have_previous = false;
}

void FrameDiff::forget_frames() {
    g_clear_pointer(&m_frame, cairo_surface_destroy);
    g_clear_pointer(&m_previous, cairo_surface_destroy);
    m_have_previous = false;
}

// Has the web view paint its newest frame into m_frame; the frame the window
// shows becomes m_previous. False when there is nothing to paint into.
bool FrameDiff::capture_frame() {
    GtkAllocation size;
    gtk_widget_get_allocation(m_view, &size);
    const int scale = gtk_widget_get_scale_factor(m_view);
    const int width = size.width * scale;
    const int height = size.height * scale;
    if (width <= 0 || height <= 0) return false;
    if (m_frame == nullptr || cairo_image_surface_get_width(m_frame) != width ||
        cairo_image_surface_get_height(m_frame) != height) {
        forget_frames();
        for (cairo_surface_t** surface : {&m_frame, &m_previous}) {
            *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
            cairo_surface_set_device_scale(*surface, scale, scale);
        }
    } else {
        std::swap(m_frame, m_previous);
    }

    cairo_t* cr = cairo_create(m_frame);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    m_capturing = true;
    gtk_widget_draw(m_view, cr);
    m_capturing = false;
    cairo_destroy(cr);
    cairo_surface_flush(m_frame);
    return true;
}

// The tiles in which m_frame differs from m_previous, in the window's
// coordinates (logical pixels).
cairo_region_t* FrameDiff::changed_region() const {
    const int width = cairo_image_surface_get_width(m_frame);
    const int height = cairo_image_surface_get_height(m_frame);
    const int stride = cairo_image_surface_get_stride(m_frame);
    const unsigned char* now = cairo_image_surface_get_data(m_frame);
    const unsigned char* before = cairo_image_surface_get_data(m_previous);
    const int scale = gtk_widget_get_scale_factor(m_view);
    const int columns = (width + k_tile - 1) / k_tile;

    cairo_region_t* changed = cairo_region_create();
    std::vector<bool> differs(static_cast<std::size_t>(columns));
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    for (int top = 0; top < height; top += k_tile) {
        const int bottom = std::min(top + k_tile, height);
        std::fill(differs.begin(), differs.end(), false);
        bool band_differs = false;
        for (int y = top; y < bottom; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * stride;
            // Most rows are the same as before: one long compare settles them.
            if (std::memcmp(now + row, before + row, row_bytes) == 0) continue;
            band_differs = true;
            for (int column = 0; column < columns; ++column) {
                if (differs[column]) continue;
                const std::size_t at = row + static_cast<std::size_t>(column) * k_tile * 4;
                const std::size_t bytes =
                    static_cast<std::size_t>(std::min(k_tile, width - column * k_tile)) * 4;
                differs[column] = std::memcmp(now + at, before + at, bytes) != 0;
            }
        }
        if (!band_differs) continue;
        for (int column = 0; column < columns; ++column) {
            if (!differs[column]) continue;
            // In the window's coordinates, which are logical pixels.
            const int left = column * k_tile;
            const int right = std::min(left + k_tile, width);
            const cairo_rectangle_int_t tile{left / scale, top / scale,
                                             (right - left + scale - 1) / scale,
                                             (bottom - top + scale - 1) / scale};
            cairo_region_union_rectangle(changed, &tile);
        }
    }
    return changed;
}

void FrameDiff::on_invalidate(GdkWindow* window, cairo_region_t* region) {
    auto* self = static_cast<FrameDiff*>(g_object_get_data(G_OBJECT(window), k_window_key));
    if (self == nullptr || self->m_capturing || self->m_invalidating) return;
    // Without a compositing manager an uncovered window must repaint all it
    // was told to; only redirected windows keep what they showed.
    if (!composited(window) || self->m_clock == nullptr) {
        self->forget_frames();
        return;
    }
    // What changed is known once the frame is taken, just before the next
    // paint: taken then, the web view's next frame keeps the paint's pace.
    cairo_region_subtract(region, region);
    self->m_pending = true;
    gdk_frame_clock_request_phase(self->m_clock, GDK_FRAME_CLOCK_PHASE_BEFORE_PAINT);
}

void FrameDiff::on_before_paint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<FrameDiff*>(data);
    if (!self->m_pending || self->m_window == nullptr) return;
    self->m_pending = false;
    if (!self->capture_frame()) return;
    cairo_region_t* changed;
    if (self->m_have_previous) {
        changed = self->changed_region();
    } else {
        const cairo_rectangle_int_t all{0, 0, gdk_window_get_width(self->m_window),
                                        gdk_window_get_height(self->m_window)};
        changed = cairo_region_create_rectangle(&all);
    }
    self->m_have_previous = true;
    if (!cairo_region_is_empty(changed)) {
        self->m_invalidating = true;
        gdk_window_invalidate_region(self->m_window, changed, TRUE);
        self->m_invalidating = false;
    }
    cairo_region_destroy(changed);
}

gboolean FrameDiff::on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<FrameDiff*>(data);
    // While capturing, the web view paints into our frame itself.
    if (self->m_capturing || self->m_frame == nullptr || self->m_window == nullptr ||
        !composited(self->m_window)) {
        return FALSE;
    }
    // The frame was taken when the area was invalidated; painting it again
    // here saves the web view a second paint of the same buffer.
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, self->m_frame, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

}  // namespace murra::gtk
