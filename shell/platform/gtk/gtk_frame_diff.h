#pragma once

#include <gtk/gtk.h>

namespace murra::gtk {

// Hands the window system only the part of each new web-view frame that
// changed. WebKit invalidates the whole view for every frame it presents, so
// a single line flying across a full-screen overlay would otherwise make the
// X server take, and the compositor redraw, the whole window sixty times a
// second. Works on windows the compositing manager redirects, whose content
// the X server keeps; elsewhere every invalidation stays as it is.
class FrameDiff {
  public:
    // Attaches to `view` (a web view with a window of its own) for the
    // view's lifetime. Main thread only.
    explicit FrameDiff(GtkWidget* view);
    ~FrameDiff();
    FrameDiff(const FrameDiff&) = delete;
    FrameDiff& operator=(const FrameDiff&) = delete;

  private:
    static void on_realize(GtkWidget* view, gpointer self);
    static void on_unrealize(GtkWidget* view, gpointer self);
    static void on_map(GtkWidget* view, gpointer self);
    static gboolean on_draw(GtkWidget* view, cairo_t* cr, gpointer self);
    static void on_invalidate(GdkWindow* window, cairo_region_t* region);
    static void on_before_paint(GdkFrameClock* clock, gpointer self);

    void forget_frames();
    bool capture_frame();
    cairo_region_t* changed_region() const;

    GtkWidget* m_view;
    GdkWindow* m_window = nullptr;
    GdkFrameClock* m_clock = nullptr;
    cairo_surface_t* m_frame = nullptr;  // the frame the window shows, or is about to
    cairo_surface_t* m_previous = nullptr;
    bool m_capturing = false;
    bool m_invalidating = false;
    bool m_pending = false;
    bool m_have_previous = false;
};

}  // namespace murra::gtk
