#pragma once

#include <gtk/gtk.h>

namespace murra::gtk {

// Stops the text caret blinking after the desktop's blink timeout without
// input, as GTK's own entries do, and lets it blink again at the next key,
// click or focus. WebKit's carets blink for ever, and every blink costs a
// whole frame of the window: a member search field left focused kept the
// program busy while nothing else moved. A caret at rest, or on a desktop
// that never blinks it, is shown steadily and costs nothing. One per
// process; main thread only.
class CaretRest {
  public:
    CaretRest();
    ~CaretRest();
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;

    // Counts input in `view` as activity, for as long as the view lives.
    void watch(GtkWidget* view);

  private:
    static gboolean on_input(GtkWidget* view, GdkEvent* event, gpointer self);
    static gboolean on_timeout(gpointer self);
    void wake();

    GtkSettings* m_settings;
    guint m_timeout_s = 0;  // 0: the desktop never blinks the caret, or never stops it
    guint m_timer = 0;
    bool m_resting = false;
};

}  // namespace murra::gtk
