#include "access_rules.h"

#include <gtest/gtest.h>

namespace murra {
namespace {

TEST(AccessCheck, GrantsOnlyTheTableToOurWindowsOnOurOrigin) {
    struct Case {
        const char* facility;
        const char* label;
        const char* origin;
        bool allowed;
    };
    for (const Case& c : {
             Case{"event.emit", "main", "murra://app", true},
             Case{"event.listen", "danmaku", "murra://app", true},
             Case{"window.set_title", "danmaku", "murra://app", true},
             Case{"app.version", "main", "murra://app", true},
             Case{"window.hide", "danmaku", "murra://app", false},  // not granted
             Case{"window.show", "main", "murra://app", false},
             Case{"window.set_ignore_cursor_events", "main", "murra://app", false},
             Case{"window.start_dragging", "main", "murra://app", false},
             Case{"webview.create_webview_window", "main", "murra://app", false},
             Case{"event.emit", "other", "murra://app", false},         // other label
             Case{"event.emit", "main", "https://example.com", false},  // other origin
             Case{"event.emit", "main", "murra://app.example", false},
             Case{"show_main_window", "other", "https://example.com", true},  // a command
             Case{"exit_app", "danmaku", "murra://app", true},
         }) {
        EXPECT_EQ(check_access(c.facility, c.label, c.origin), c.allowed)
            << c.facility << " " << c.label << " " << c.origin;
    }
}

TEST(AccessCheck, RefusalNamesTheFacility) {
    EXPECT_EQ(refusal_text("window.hide"), "Command window.hide not allowed by ACL");
}

TEST(AccessCheck, KnowsTheNativeCommandsByTheirExactNames) {
    for (const char* name :
         {"exit_app", "show_main_window", "hide_main_window", "start_window_drag",
          "show_danmaku_overlay", "hide_danmaku_overlay", "foreground_window_title",
          "set_overlay_click_through", "list_monitors", "set_overlay_monitor", "set_hotkeys",
          "get_hotkey_reach",
          "get_capture_exclusion", "set_overlay_capture_hidden", "get_autostart", "set_autostart",
          "started_at_login", "list_font_families"}) {
        EXPECT_TRUE(is_native_command(name)) << name;
    }
    for (const char* name :
         {"Exit_app", "exit_app ", "set_hotkey", "Set_autostart", "event.emit", "list_font_family"})
        EXPECT_FALSE(is_native_command(name)) << name;
}

}  // namespace
}  // namespace murra
