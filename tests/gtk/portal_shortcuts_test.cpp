/*
 * Checks how a hotkey is spelled for the portal and how a Wayland session is recognised. The
 * session test changes the environment of the test process itself through ScopedEnv, and its cases
 * alternate between answers, so wayland_session has to read the variables afresh on each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "gtk_portal_shortcuts.h"

namespace murra::gtk {
namespace {

TEST(PortalTrigger, WritesModifiersInCapitalsThenTheKeysymName) {
    struct Case {
        const char* hotkey;
        const char* trigger;
    };
    const Case cases[] = {
        {"Ctrl+Alt+D", "CTRL+ALT+d"},
        {"Ctrl+Alt+Shift+F5", "CTRL+ALT+SHIFT+F5"},
        {"Super+Space", "LOGO+space"},
        {"Ctrl+Alt+Enter", "CTRL+ALT+Return"},
        {"Alt+7", "ALT+7"},
        {"Ctrl+Left", "CTRL+Left"},
        {"Ctrl+Super+PageDown", "CTRL+LOGO+Next"},
    };
    for (const Case& c : cases) {
        const std::optional<platform::Hotkey> hotkey = platform::parse_hotkey(c.hotkey);
        // Stops before an empty optional is dereferenced below.
        ASSERT_TRUE(hotkey) << c.hotkey;
        EXPECT_EQ(portal_trigger(*hotkey), c.trigger) << c.hotkey;
    }
}

// Sets an environment variable for one test, and puts it back after.
class ScopedEnv {
  public:
    explicit ScopedEnv(const char* name) : m_name(name) {
        // Copied, because a later setenv or unsetenv may invalidate the pointer getenv returned.
        if (const char* value = std::getenv(name)) m_saved = value;
    }
    // A variable that was absent is unset again, not left empty.
    ~ScopedEnv() { set(m_saved ? m_saved->c_str() : nullptr); }
    void set(const char* value) {
        if (value) {
            setenv(m_name, value, 1);
        } else {
            unsetenv(m_name);
        }
    }

  private:
    // Not copied: the name must outlive the object, as a literal does.
    const char* m_name;
    std::optional<std::string> m_saved;
};

TEST(WaylandSession, IsTheSessionTypeOrAWaylandDisplay) {
    ScopedEnv type("XDG_SESSION_TYPE");
    ScopedEnv display("WAYLAND_DISPLAY");
    struct Case {
        const char* type;
        const char* display;
        bool wayland;
    };
    for (const Case& c : {
             // Null unsets a variable, while "" sets it to nothing; the last case shows that an
             // empty WAYLAND_DISPLAY does not count as a display.
             Case{nullptr, nullptr, false},
             Case{"x11", nullptr, false},
             Case{"wayland", nullptr, true},
             Case{nullptr, "wayland-0", true},
             Case{"tty", "", false},
         }) {
        type.set(c.type);
        display.set(c.display);
        EXPECT_EQ(wayland_session(), c.wayland)
            << (c.type ? c.type : "-") << " " << (c.display ? c.display : "-");
    }
}

}  // namespace
}  // namespace murra::gtk
