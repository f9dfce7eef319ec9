// Before the X headers: they define None, which gtest uses as a name.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtk_hotkeys.h"
#include "x_client.h"

namespace murra::gtk {
namespace {

using platform::HotkeyAction;
using test::OtherClient;

// Xvfb's keyboard: Alt is Mod1, NumLock Mod2.
constexpr unsigned int k_ctrl_alt = ControlMask | Mod1Mask;
constexpr unsigned int k_lock_states[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

platform::Hotkey hotkey(std::string_view text) {
    return platform::parse_hotkey(text).value();
}

class GlobalKeysTest : public testing::Test {
  protected:
    GlobalKeysTest()
        : keys(gdk_display_get_default(),
               [this](HotkeyAction action) { pressed.push_back(action); }) {}

    KeyCode code(KeySym keysym) { return XKeysymToKeycode(other.display(), keysym); }

    // How many of the lock states of the combination the other client could
    // grab (and let go of again at once).
    int free_states(KeySym keysym, unsigned int modifiers) {
        int free = 0;
        for (unsigned int state : k_lock_states) {
            if (other.grab_key(code(keysym), modifiers | state)) {
                other.ungrab_key(code(keysym), modifiers | state);
                ++free;
            }
        }
        return free;
    }

    // Ctrl+Alt+key pressed and let go of as a person does; `repeats` extra
    // presses while it is held, as the keyboard's auto-repeat sends them.
    void press_ctrl_alt(KeySym keysym, int repeats = 0) {
        other.key(XK_Control_L, true);
        other.key(XK_Alt_L, true);
        for (int i = 0; i <= repeats; ++i)
            other.key(keysym, true);
        other.key(keysym, false);
        other.key(XK_Alt_L, false);
        other.key(XK_Control_L, false);
    }

    OtherClient other;
    std::vector<HotkeyAction> pressed;
    GlobalKeys keys;
};

TEST_F(GlobalKeysTest, HoldsTheCombinationInEveryLockStateAndReleasesAllOfIt) {
    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, hotkey("Ctrl+Alt+D")));
    EXPECT_EQ(free_states(XK_d, k_ctrl_alt), 0);

    // A new combination replaces the old one, which is let go of entirely.
    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, hotkey("Ctrl+Alt+C")));
    EXPECT_EQ(free_states(XK_d, k_ctrl_alt), 4);
    EXPECT_EQ(free_states(XK_c, k_ctrl_alt), 0);

    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, std::nullopt));
    EXPECT_EQ(free_states(XK_c, k_ctrl_alt), 4);
}

TEST_F(GlobalKeysTest, ACombinationAnotherProgramHoldsInAnyLockStateIsTaken) {
    for (unsigned int state : k_lock_states) {
        SCOPED_TRACE(state);
        ASSERT_TRUE(other.grab_key(code(XK_d), k_ctrl_alt | state));
        auto held = keys.set(HotkeyAction::clear_overlay, hotkey("Ctrl+Alt+D"));
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error().kind, platform::HotkeyError::Kind::taken);
        EXPECT_NE(held.error().message.find("Ctrl+Alt+D"), std::string::npos);
        other.ungrab_key(code(XK_d), k_ctrl_alt | state);
        // What was grabbed before the refusal is let go of again.
        EXPECT_EQ(free_states(XK_d, k_ctrl_alt), 4);
    }
}

TEST_F(GlobalKeysTest, APressRunsItsActionOnceWhicheverWindowHasTheFocus) {
    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, hotkey("Ctrl+Alt+D")));
    ASSERT_TRUE(keys.set(HotkeyAction::clear_overlay, hotkey("Ctrl+Alt+C")));

    // A window of our own with the keyboard focus sees the modifiers go
    // down, but never the combination's key.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::vector<guint> seen_by_window;
    g_signal_connect(
        window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer seen) {
            static_cast<std::vector<guint>*>(seen)->push_back(gdk_keyval_to_lower(event->keyval));
            return FALSE;
        }),
        &seen_by_window);
    gtk_widget_show(window);
    ASSERT_TRUE(test::pump_until([&] { return gtk_widget_get_mapped(window); }));
    Display* display = gdk_x11_get_default_xdisplay();
    XSetInputFocus(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent,
                   CurrentTime);
    XSync(display, False);

    press_ctrl_alt(XK_d, 3);
    ASSERT_TRUE(test::pump_until([&] { return pressed.size() == 1; }));
    press_ctrl_alt(XK_c);
    ASSERT_TRUE(test::pump_until([&] { return pressed.size() == 2; }));
    // CapsLock on changes the event's modifiers, not the shortcut.
    other.key(XK_Caps_Lock, true);
    other.key(XK_Caps_Lock, false);
    press_ctrl_alt(XK_d);
    ASSERT_TRUE(test::pump_until([&] { return pressed.size() == 3; }));
    other.key(XK_Caps_Lock, true);
    other.key(XK_Caps_Lock, false);
    test::pump_pending();

    EXPECT_EQ(pressed, (std::vector{HotkeyAction::toggle_overlay, HotkeyAction::clear_overlay,
                                    HotkeyAction::toggle_overlay}));
    EXPECT_FALSE(seen_by_window.empty());  // it had the focus
    EXPECT_EQ(std::ranges::count(seen_by_window, GDK_KEY_d), 0);
    EXPECT_EQ(std::ranges::count(seen_by_window, GDK_KEY_c), 0);
    gtk_widget_destroy(window);
}

TEST_F(GlobalKeysTest, TheTwoActionsTradeCombinationsWithoutLosingEither) {
    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, hotkey("Ctrl+Alt+D")));
    ASSERT_TRUE(keys.set(HotkeyAction::clear_overlay, hotkey("Ctrl+Alt+C")));
    ASSERT_TRUE(keys.set(HotkeyAction::toggle_overlay, hotkey("Ctrl+Alt+C")));
    ASSERT_TRUE(keys.set(HotkeyAction::clear_overlay, hotkey("Ctrl+Alt+D")));
    EXPECT_EQ(free_states(XK_c, k_ctrl_alt), 0);
    EXPECT_EQ(free_states(XK_d, k_ctrl_alt), 0);

    press_ctrl_alt(XK_d);
    ASSERT_TRUE(test::pump_until([&] { return pressed.size() == 1; }));
    press_ctrl_alt(XK_c);
    ASSERT_TRUE(test::pump_until([&] { return pressed.size() == 2; }));
    EXPECT_EQ(pressed, (std::vector{HotkeyAction::clear_overlay, HotkeyAction::toggle_overlay}));
}

TEST(HotkeyKeysym, EveryKeyNameACombinationMayHaveIsAKey) {
    std::vector<std::string> names{"Space",  "Tab",  "Enter", "Backspace", "Insert",
                                   "Delete", "Home", "End",   "PageUp",    "PageDown",
                                   "Up",     "Down", "Left",  "Right"};
    for (char c = 'A'; c <= 'Z'; ++c)
        names.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c)
        names.emplace_back(1, c);
    for (int n = 1; n <= 24; ++n) {
        std::string name = "F";  // "F" + std::to_string(n) trips GCC 12's -Wrestrict at -O2
        name += std::to_string(n);
        names.push_back(name);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(platform::parse_hotkey("Ctrl+" + name));
        EXPECT_NE(hotkey_keysym(name), static_cast<KeySym>(NoSymbol));
    }
    EXPECT_EQ(hotkey_keysym("F"), static_cast<KeySym>(XK_F));
    EXPECT_EQ(hotkey_keysym("PageDown"), static_cast<KeySym>(XK_Page_Down));
    EXPECT_EQ(hotkey_keysym("F25"), static_cast<KeySym>(NoSymbol));
}

}  // namespace
}  // namespace murra::gtk
