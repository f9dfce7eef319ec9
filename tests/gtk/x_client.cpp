#include "x_client.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cstdlib>

namespace murra::gtk::test {

OtherClient::OtherClient() : m_display(gdk_display_open(nullptr)) {
    if (m_display == nullptr) std::abort();
}

OtherClient::~OtherClient() {
    gdk_display_close(m_display);
}

Display* OtherClient::display() const {
    return gdk_x11_display_get_xdisplay(m_display);
}

bool OtherClient::grab_key(KeyCode code, unsigned int modifiers) {
    gdk_x11_display_error_trap_push(m_display);
    XGrabKey(display(), code, modifiers, DefaultRootWindow(display()), False, GrabModeAsync,
             GrabModeAsync);
    return gdk_x11_display_error_trap_pop(m_display) == Success;
}

void OtherClient::ungrab_key(KeyCode code, unsigned int modifiers) {
    XUngrabKey(display(), code, modifiers, DefaultRootWindow(display()));
    XSync(display(), False);
}

int OtherClient::trapped(const std::function<void(Display*)>& request) {
    gdk_x11_display_error_trap_push(m_display);
    request(display());
    return gdk_x11_display_error_trap_pop(m_display);
}

void OtherClient::key(KeySym keysym, bool press) {
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), keysym), press ? True : False, 0);
    XSync(display(), False);
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        // Blocking would wait for an event that may never come; a short
        // timer bounds each turn.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return done();
}

void pump_pending() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace murra::gtk::test
