#include "gtk_caret.h"

#include <climits>
#include <initializer_list>

namespace murra::gtk {

CaretRest::CaretRest() : m_settings(gtk_settings_get_default()) {
    if (m_settings == nullptr) return;
    gboolean blinks = FALSE;
    gint timeout_s = 0;
    g_object_get(m_settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-timeout", &timeout_s,
                 nullptr);
    if (!blinks) {
        // A desktop that never blinks the caret: see on_timeout.
        g_object_set(m_settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", G_MAXINT,
                     nullptr);
        return;
    }
    // GTK reads G_MAXINT (its maximum) as "never stop".
    if (timeout_s > 0 && timeout_s < INT_MAX) m_timeout_s = static_cast<guint>(timeout_s);
    wake();
}

CaretRest::~CaretRest() {
    if (m_timer != 0) g_source_remove(m_timer);
}

void CaretRest::watch(GtkWidget* view) {
    if (m_timeout_s == 0) return;
    for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"}) {
        g_signal_connect(view, signal, G_CALLBACK(on_input), this);
    }
}

gboolean CaretRest::on_input(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CaretRest*>(self)->wake();
    return FALSE;  // the view still gets the event
}

// Not blinking off: WebKit holds a caret that must not blink shown by
// restarting a zero-length timer, a rendering update on every vblank. A
// blink that never comes shows it as steadily, and nothing runs; the change
// of setting shows the caret at once.
gboolean CaretRest::on_timeout(gpointer data) {
    auto* self = static_cast<CaretRest*>(data);
    self->m_timer = 0;
    self->m_resting = true;
    g_object_set(self->m_settings, "gtk-cursor-blink-time", G_MAXINT, nullptr);
    return G_SOURCE_REMOVE;
}

void CaretRest::wake() {
    if (m_timeout_s == 0) return;
    if (m_resting) {
        // Back to the desktop's own setting, which may change meanwhile.
        gtk_settings_reset_property(m_settings, "gtk-cursor-blink-time");
        m_resting = false;
    }
    if (m_timer != 0) g_source_remove(m_timer);
    m_timer = g_timeout_add_seconds(m_timeout_s, on_timeout, this);
}

}  // namespace murra::gtk
