// The monitors as the window system sees them, the overlay placed on the
// one chosen, and display changes reported once they have settled.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop.h"
#include "host_fixture.h"
#include "utf16.h"
#include "win32_window.h"
#include "window_set.h"

namespace murra {
namespace {

struct SeenMonitor {
    HMONITOR handle;
    MONITORINFOEXW info;
};

std::vector<SeenMonitor> enumerated_monitors() {
    std::vector<SeenMonitor> seen;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, RECT*, LPARAM data) -> BOOL {
            SeenMonitor found{monitor, {}};
            found.info.cbSize = sizeof(found.info);
            GetMonitorInfoW(monitor, &found.info);
            reinterpret_cast<std::vector<SeenMonitor>*>(data)->push_back(found);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    return seen;
}

RECT window_rect(HWND window) {
    RECT bounds;
    GetWindowRect(window, &bounds);
    return bounds;
}

TEST(Monitors, ListedAsTheWindowSystemSeesThemPrimaryFirst) {
    auto backend = test::make_backend();
    const std::vector<platform::Monitor> listed = backend->monitors();
    const std::vector<SeenMonitor> seen = enumerated_monitors();
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(listed.size(), seen.size());
    EXPECT_TRUE(listed.front().primary);
    for (std::size_t i = 1; i < listed.size(); ++i)
        EXPECT_FALSE(listed[i].primary) << listed[i].id;
    // The list at 96 dpi (as here) is in the same pixels as the window system's.
    for (const SeenMonitor& monitor : seen) {
        const std::string id = win32::utf8_from_utf16(monitor.info.szDevice);
        auto it = std::ranges::find(listed, id, &platform::Monitor::id);
        ASSERT_NE(it, listed.end()) << id;
        const RECT& bounds = monitor.info.rcMonitor;
        EXPECT_EQ(std::vector({it->x, it->y, it->width, it->height}),
                  std::vector({static_cast<int>(bounds.left), static_cast<int>(bounds.top),
                               static_cast<int>(bounds.right - bounds.left),
                               static_cast<int>(bounds.bottom - bounds.top)}))
            << id;
        EXPECT_EQ(it->primary, (monitor.info.dwFlags & MONITORINFOF_PRIMARY) != 0) << id;
        EXPECT_FALSE(it->name.empty()) << id;
    }
}

TEST(Monitors, TheOverlayCoversTheChosenMonitorWithoutShowingOrTakingTheForeground) {
    auto backend = test::make_backend();
    test::PlainWindow front(L"in front", {200, 150, 600, 450});
    ASSERT_TRUE(test::make_foreground(front.handle()));
    auto built = backend->build_host_window(overlay_window_options());
    ASSERT_TRUE(built) << built.error().message;
    win32::Win32Window& overlay = **built;
    HWND handle = overlay.handle();

    // Wine shows one monitor; where a system shows more, each in turn.
    for (const platform::Monitor& monitor : backend->monitors()) {
        SCOPED_TRACE(monitor.id);
        HMONITOR target = nullptr;
        RECT work{};
        for (const SeenMonitor& seen : enumerated_monitors()) {
            if (win32::utf8_from_utf16(seen.info.szDevice) == monitor.id) {
                target = seen.handle;
                work = seen.info.rcWork;
            }
        }
        ASSERT_NE(target, nullptr);
        struct Case {
            const char* what;
            bool visible;
            bool maximized;
        };
        for (const Case& c : {Case{"hidden and maximized, as built", false, true},
                              Case{"hidden, restored off the desktop", false, false},
                              Case{"shown, restored off the desktop", true, false},
                              Case{"shown and maximized", true, true}}) {
            SCOPED_TRACE(c.what);
            if (c.visible) {
                ASSERT_TRUE(overlay.show());
            } else {
                ASSERT_TRUE(overlay.hide());
            }
            if (c.maximized) {
                ASSERT_TRUE(overlay.maximize());
            } else {
                // Restored, on no monitor at all.
                SetWindowLongPtrW(handle, GWL_STYLE,
                                  GetWindowLongPtrW(handle, GWL_STYLE) & ~WS_MAXIMIZE);
                SetWindowPos(handle, nullptr, -4000, -3000, 1280, 720,
                             SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
            }
            ASSERT_TRUE(overlay.move_to_monitor(monitor));
            EXPECT_EQ(MonitorFromWindow(handle, MONITOR_DEFAULTTONULL), target);
            ASSERT_TRUE(overlay.maximize());
            test::pump_pending();
            const RECT bounds = window_rect(handle);
            EXPECT_TRUE(EqualRect(&bounds, &work))
                << bounds.left << "," << bounds.top << " " << bounds.right << "," << bounds.bottom;
            EXPECT_TRUE(IsZoomed(handle));
            EXPECT_EQ(IsWindowVisible(handle) != FALSE, c.visible);
            EXPECT_EQ(GetForegroundWindow(), front.handle());
        }
    }

    platform::Monitor unplugged = backend->monitors().front();
    unplugged.id = "\\\\.\\DISPLAY97";
    const RECT before = window_rect(handle);
    auto moved = overlay.move_to_monitor(unplugged);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, "the monitor \\\\.\\DISPLAY97 is not plugged in");
    const RECT after = window_rect(handle);
    EXPECT_TRUE(EqualRect(&before, &after));
}

using MonitorsChanging = test::WebViewHost;

TEST_F(MonitorsChanging, ABurstOfDisplayChangesIsReportedOnceItSettles) {
    HWND desktop = m_backend->desktop_window();
    ASSERT_NE(desktop, nullptr);
    EXPECT_FALSE(IsWindowVisible(desktop));
    // As Windows sends it: to every top-level window, several times for one
    // monitor plugged in.
    for (int i = 0; i < 3; ++i) {
        DWORD_PTR ignored = 0;
        SendMessageTimeoutW(
            HWND_BROADCAST, WM_DISPLAYCHANGE, 32,
            MAKELPARAM(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)),
            SMTO_ABORTIFHUNG, 2000, &ignored);
    }
    EXPECT_EQ(m_monitor_changes, 0) << "reported before the burst settled";
    EXPECT_TRUE(test::pump_until([&] { return m_monitor_changes > 0; }));
    test::pump_until([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(m_monitor_changes, 1);
}

}  // namespace
}  // namespace murra
