// The program at 150 %: this suite runs with the prefix's LogPixels at 144
// (ctest sets it before and removes it after). Windows are sized in logical
// pixels, real clicks on the page's "-" and "x" meet the release bands, and
// the overlay's view and the tray icon are drawn at that scale.

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "config.h"
#include "desktop.h"
#include "host_fixture.h"
#include "import_patch.h"
#include "release_bands.h"
#include "win32_dpi.h"
#include "win32_window.h"
#include "win32_wndproc.h"
#include "window_set.h"

namespace murra {
namespace {

constexpr UINT k_dpi = 144;

// Every test of the suite loads the fake DirectComposition first: the
// process makes its one device the first time an overlay is built.
void expect_high_dpi() {
    ASSERT_EQ(win32::dpi_of_system(), k_dpi) << "the prefix's LogPixels is not 144 for this suite";
    ASSERT_NE(test::fake_runtime::load_fake_dcomp(), nullptr);
}

RECT client_rect(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    return client;
}

TEST(HighDpi, WindowsAreSizedInLogicalPixelsTimesTheScale) {
    expect_high_dpi();
    auto backend = test::make_backend();
    auto main = backend->build_host_window(main_window_options());
    ASSERT_TRUE(main) << main.error().message;
    HWND handle = (*main)->handle();
    EXPECT_EQ(win32::dpi_of_window(handle), k_dpi);
    const RECT client = client_rect(handle);
    EXPECT_EQ(client.right, 990);
    EXPECT_EQ(client.bottom, 900);
    MINMAXINFO limits{};
    SendMessageW(handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_EQ(limits.ptMinTrackSize.x, 780);
    EXPECT_EQ(limits.ptMinTrackSize.y, 780);

    // The overlay covers its work area, in the monitor's own pixels, and
    // keeps 1280x720 logical pixels for when it is not maximized.
    auto overlay = backend->build_host_window(overlay_window_options());
    ASSERT_TRUE(overlay) << overlay.error().message;
    HWND sheet = (*overlay)->handle();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(sheet, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT bounds;
    GetWindowRect(sheet, &bounds);
    EXPECT_TRUE(IsZoomed(sheet));
    EXPECT_TRUE(EqualRect(&bounds, &monitor.rcWork));
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(sheet, &placement);
    EXPECT_EQ(placement.rcNormalPosition.right - placement.rcNormalPosition.left, 1920);
    EXPECT_EQ(placement.rcNormalPosition.bottom - placement.rcNormalPosition.top, 1080);
}

// The control window's host as the program builds it, with the hook in
// front, shown on top where the pointer can reach it.
class HighDpiBands : public testing::Test {
  protected:
    void SetUp() override {
        expect_high_dpi();
        reset_main_wndproc_for_tests();
        auto built = backend->build_host_window(main_window_options());
        ASSERT_TRUE(built) << built.error().message;
        hwnd = (*built)->handle();
        install_main_wndproc(**built);
        SetWindowPos(hwnd, HWND_TOPMOST, 40, 40, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        ASSERT_TRUE(test::make_foreground(hwnd));
        w = client_rect(hwnd).right;
    }
    void TearDown() override { reset_main_wndproc_for_tests(); }

    // A real click at a point of the client area.
    void click(int x, int y) {
        POINT point{x, y};
        ClientToScreen(hwnd, &point);
        test::click_at(point);
        test::pump_until([] { return false; }, std::chrono::milliseconds(200));
    }

    std::unique_ptr<win32::Backend> backend = test::make_backend();
    HWND hwnd = nullptr;
    int w = 0;
};

TEST_F(HighDpiBands, TheMinusOfThePageHidesTheWindowAndTheOldPlaceNoLonger) {
    ASSERT_EQ(w, 990);
    // Where the hide band was unscaled: above the page's buttons at 150 %.
    click(w - 100, 30);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // The middle of the page's "-": 123 by 58 logical pixels from the corner.
    click(w - 185, 87);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

using HighDpiBandsDeathTest = HighDpiBands;

TEST_F(HighDpiBandsDeathTest, TheXOfThePageEndsTheProgram) {
    EXPECT_EXIT(
        {
            // The middle of the page's "x": 57 by 58 logical pixels from the corner.
            click(w - 86, 87);
            std::fputs("the click came back\n", stderr);
            std::exit(3);
        },
        testing::ExitedWithCode(0), "");
}

using HighDpiOverlay = test::CompositionHost;

TEST_F(HighDpiOverlay, TheViewDrawsAtTheMonitorsScale) {
    expect_high_dpi();
    const int view = show_overlay();
    ASSERT_GE(view, 0);
    const auto scales = records("call", "put_RasterizationScale", view);
    ASSERT_FALSE(scales.empty());
    EXPECT_EQ(scales.back()["scale"], 1.5);
    // The bounds are the window's own pixels, the whole work area.
    const RECT client = client_rect(window("danmaku"));
    EXPECT_EQ(records("call", "put_Bounds", view).back()["rect"],
              nlohmann::json::array({0, 0, client.right, client.bottom}));
}

// What the program hands the notification area.
int g_tray_icon_width = 0;
BOOL WINAPI record_tray_icon(DWORD message, PNOTIFYICONDATAW data) {
    if (message == NIM_ADD && data != nullptr && data->hIcon != nullptr) {
        ICONINFO info{};
        if (GetIconInfo(data->hIcon, &info)) {
            BITMAP bitmap{};
            GetObjectW(info.hbmColor, sizeof(bitmap), &bitmap);
            g_tray_icon_width = bitmap.bmWidth;
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
    }
    return TRUE;
}

TEST(HighDpiTray, TheIconIsTheSystemsSmallIconSize) {
    expect_high_dpi();
    test::ImportPatch notify("shell32.dll", "Shell_NotifyIconW",
                             reinterpret_cast<const void*>(&record_tray_icon));
    ASSERT_TRUE(notify.applied());
    auto backend = test::make_backend();
    platform::TrayOptions options;
    options.icon = embedded_default_icon();
    options.tooltip = "MURRA Danmaku";
    auto tray = backend->build_tray(std::move(options));
    ASSERT_TRUE(tray) << tray.error().message;
    EXPECT_EQ(g_tray_icon_width, GetSystemMetricsForDpi(SM_CXSMICON, k_dpi));
    EXPECT_EQ(g_tray_icon_width, 24);
}

}  // namespace
}  // namespace murra
