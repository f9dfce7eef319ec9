#pragma once

#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <chrono>
#include <functional>

namespace murra::gtk::test {

// Another client of the test's X server, as another program on the desktop
// would be: its own connection, its grabs its own.
class OtherClient {
  public:
    OtherClient();
    ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    Display* display() const;
    // Grabs the key on the root window; false when the server refuses it.
    bool grab_key(KeyCode code, unsigned int modifiers);
    void ungrab_key(KeyCode code, unsigned int modifiers);
    // Runs `request` with X errors caught; gives the error code, or Success.
    int trapped(const std::function<void(Display*)>& request);
    // A real key press or release through the XTEST extension.
    void key(KeySym keysym, bool press);

  private:
    GdkDisplay* m_display;
};

// Runs the main loop until `done` holds or the time is up; gives `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the main loop until it has nothing left to do right now.
void pump_pending();

}  // namespace murra::gtk::test
