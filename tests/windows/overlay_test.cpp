// The overlay as show_danmaku_overlay leaves it: its window styles, shown
// without taking the foreground, and clicks that reach the window beneath.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "desktop.h"
#include "win32_window.h"
#include "window_set.h"

namespace murra {
namespace {

TEST(Overlay, ShownClickThroughOnTopWithoutTakingTheForeground) {
    auto backend = test::make_backend();
    test::PlainWindow beneath(L"beneath", {200, 150, 600, 450});
    ASSERT_TRUE(test::make_foreground(beneath.handle()));

    auto built = backend->build_host_window(overlay_window_options());
    ASSERT_TRUE(built) << built.error().message;
    HWND overlay = (*built)->handle();
    EXPECT_FALSE(IsWindowVisible(overlay));

    auto answer = dispatch_command(*backend, "show_danmaku_overlay", "main", DesktopChoices{});
    ASSERT_TRUE(answer && *answer) << (answer && !*answer ? answer->error() : "not handled");
    test::pump_pending();

    const LONG_PTR style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
    for (auto [bit, name] : {std::pair{WS_EX_LAYERED, "layered"},
                             {WS_EX_TRANSPARENT, "transparent"},
                             {WS_EX_TOPMOST, "topmost"},
                             {WS_EX_TOOLWINDOW, "tool window"},
                             {WS_EX_NOACTIVATE, "no activate"}}) {
        EXPECT_TRUE(style & bit) << name;
    }
    EXPECT_TRUE(IsWindowVisible(overlay));
    EXPECT_EQ(GetForegroundWindow(), beneath.handle());

    // Maximized over the work area, and so over the window beneath.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(overlay, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT bounds;
    GetWindowRect(overlay, &bounds);
    EXPECT_TRUE(IsZoomed(overlay));
    EXPECT_TRUE(EqualRect(&bounds, &monitor.rcWork));

    const POINT inside{400, 300};
    EXPECT_EQ(WindowFromPoint(inside), beneath.handle());
    test::click_at(inside);
    EXPECT_TRUE(test::pump_until([&] { return beneath.presses() == 1; }));
    EXPECT_EQ(GetForegroundWindow(), beneath.handle());

    // The same overlay catching the pointer: the test can tell the difference.
    ASSERT_TRUE((*built)->set_ignore_cursor_events(false));
    EXPECT_EQ(WindowFromPoint(inside), overlay);

    // Again: the same window, still hidden from the foreground.
    ASSERT_TRUE((*built)->set_ignore_cursor_events(true));
    auto again = dispatch_command(*backend, "show_danmaku_overlay", "main", DesktopChoices{});
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(backend->get_window("danmaku"), *built);
    EXPECT_EQ(GetForegroundWindow(), beneath.handle());
}

}  // namespace
}  // namespace murra
