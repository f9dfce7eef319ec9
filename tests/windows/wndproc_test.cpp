// The control window's release bands on a real window: messages sent and
// posted to it go through the hook, which sits in front of a recorder that
// stands for the window's own procedure.

#include <windowsx.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "desktop.h"
#include "release_bands.h"
#include "win32_window.h"
#include "win32_wndproc.h"
#include "window_set.h"

namespace murra {
namespace {

// What reached the procedure behind the hook.
struct Reached {
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
    bool operator==(const Reached&) const = default;
};

std::vector<Reached> g_reached;
WNDPROC g_window_procedure = nullptr;
// Carried in wparam by every message the tests make, so that the real
// pointer's own messages to the window are not taken for them.
constexpr WPARAM k_made = MK_LBUTTON | MK_XBUTTON2;

LRESULT CALLBACK recorder(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && wparam == k_made) {
        g_reached.push_back({message, wparam, lparam});
    }
    return CallWindowProcW(g_window_procedure, window, message, wparam, lparam);
}

LPARAM point(int x, int y) {
    return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)),
                      static_cast<WORD>(static_cast<short>(y)));
}

class ReleaseBands : public testing::Test {
  protected:
    void SetUp() override {
        reset_main_wndproc_for_tests();
        auto built = backend->build_host_window(main_window_options());
        ASSERT_TRUE(built) << built.error().message;
        window = *built;
        hwnd = window->handle();
        g_reached.clear();
        g_window_procedure = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recorder)));
        install_main_wndproc(*window);
        RECT client;
        GetClientRect(hwnd, &client);
        w = client.right - client.left;
        ShowWindow(hwnd, SW_SHOWNA);
    }
    void TearDown() override { reset_main_wndproc_for_tests(); }

    // Sends or posts one message and gives what the hook did with it.
    void deliver(bool posted, UINT message, LPARAM lparam) {
        if (posted) {
            PostMessageW(hwnd, message, k_made, lparam);
            test::pump_pending();
        } else {
            sent_result = SendMessageW(hwnd, message, k_made, lparam);
        }
    }

    std::unique_ptr<win32::Backend> backend = test::make_backend();
    win32::Win32Window* window = nullptr;
    HWND hwnd = nullptr;
    int w = 0;
    LRESULT sent_result = -1;
};

TEST_F(ReleaseBands, HookIsInstalledOncePerProcess) {
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&win32::main_wndproc));
    EXPECT_EQ(w, 660);

    // Again, as every show_main_window does: the recorder stays the saved
    // procedure, so nothing is forwarded to the hook itself.
    install_main_wndproc(*window);
    SendMessageW(hwnd, WM_LBUTTONUP, k_made, point(10, 10));
    EXPECT_EQ(g_reached, (std::vector<Reached>{{WM_LBUTTONUP, k_made, point(10, 10)}}));

    // A later control window is left alone while a procedure is saved.
    platform::WindowOptions options = main_window_options();
    options.label = "later";
    auto later = backend->build_host_window(options);
    ASSERT_TRUE(later);
    const LONG_PTR own = GetWindowLongPtrW((*later)->handle(), GWLP_WNDPROC);
    install_main_wndproc(**later);
    EXPECT_EQ(GetWindowLongPtrW((*later)->handle(), GWLP_WNDPROC), own);
}

TEST_F(ReleaseBands, HideBandHidesAndSwallowsEverythingElseIsForwardedUnchanged) {
    struct Case {
        UINT message;
        int x;
        int y;
        bool hides;
    };
    const std::vector<Case> cases = {
        {WM_LBUTTONUP, w - 91, 50, true},      {WM_LBUTTONUP, w - 155, 50, true},
        {WM_LBUTTONUP, w - 155, 24, true},     {WM_LBUTTONUP, w - 91, 92, true},
        {WM_LBUTTONUP, w - 24, 50, false},     {WM_LBUTTONUP, w - 156, 50, false},
        {WM_LBUTTONUP, w - 50, 23, false},     {WM_LBUTTONUP, w - 120, 23, false},
        {WM_LBUTTONUP, w - 50, 93, false},     {WM_LBUTTONUP, w - 120, 93, false},
        {WM_LBUTTONUP, w - 50, -40, false},  // captured release above the window
        {WM_LBUTTONUP, w - 120, -1, false},    {WM_LBUTTONUP, -30, 50, false},
        {WM_LBUTTONDOWN, w - 50, 50, false},   {WM_LBUTTONDOWN, w - 120, 50, false},
        {WM_RBUTTONUP, w - 50, 50, false},     {WM_RBUTTONUP, w - 120, 50, false},
        {WM_LBUTTONDBLCLK, w - 50, 50, false}, {WM_LBUTTONDBLCLK, w - 120, 50, false},
        {WM_MOUSEMOVE, w - 50, 50, false},
    };
    for (bool posted : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (posted ? "posted " : "sent ") << std::hex << c.message << std::dec
                         << " at " << c.x << "," << c.y);
            ShowWindow(hwnd, SW_SHOWNA);
            g_reached.clear();
            deliver(posted, c.message, point(c.x, c.y));
            if (c.hides) {
                EXPECT_FALSE(IsWindowVisible(hwnd));
                EXPECT_TRUE(g_reached.empty());
                if (!posted) {
                    EXPECT_EQ(sent_result, 0);
                }
            } else {
                EXPECT_TRUE(IsWindowVisible(hwnd));
                EXPECT_EQ(g_reached, (std::vector<Reached>{{c.message, k_made, point(c.x, c.y)}}));
            }
        }
    }
    // The hook is still in front of the same procedure.
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&win32::main_wndproc));
}

using ReleaseBandsDeathTest = ReleaseBands;

TEST_F(ReleaseBandsDeathTest, ExitBandEndsTheProcessWithCodeZero) {
    for (bool posted : {false, true}) {
        for (POINT corner : {POINT{w - 90, 24}, POINT{w - 25, 92}}) {
            EXPECT_EXIT(
                {
                    deliver(posted, WM_LBUTTONUP, point(corner.x, corner.y));
                    std::fputs("the release came back\n", stderr);
                    std::exit(3);
                },
                testing::ExitedWithCode(0), "")
                << (posted ? "posted " : "sent ") << corner.x << "," << corner.y;
        }
    }
}

}  // namespace
}  // namespace murra
