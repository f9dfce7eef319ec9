// The overlay's page drawn as a DirectComposition visual: the window it is
// built on, the order in which the view and the visual tree are put
// together, that no input ever reaches the view, and the windowed view it
// falls back to where DirectComposition makes no device.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop.h"
#include "host_fixture.h"
#include "import_patch.h"
#include "win32_monitors.h"

namespace murra {
namespace {

namespace fake = test::fake_runtime;
using fake::call;
using fake::dcomp;
using fake::Record;
using nlohmann::json;
using VisualHosting = test::CompositionHost;

std::uintptr_t number(HWND window) {
    return reinterpret_cast<std::uintptr_t>(window);
}

// Calls of SetLayeredWindowAttributes this executable made.
int g_layered_calls = 0;
BYTE g_layered_alpha = 0;
BOOL WINAPI record_layered(HWND, COLORREF, BYTE alpha, DWORD) {
    ++g_layered_calls;
    g_layered_alpha = alpha;
    return TRUE;
}

bool has_line(const std::string& part) {
    const auto lines = test::program_log_lines();
    return std::ranges::any_of(
        lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST_F(VisualHosting, IsAVisualCommittedBeforeTheViewShowsOnAWindowWithoutASurface) {
    g_layered_calls = 0;
    test::ImportPatch layered("user32.dll", "SetLayeredWindowAttributes",
                              reinterpret_cast<const void*>(&record_layered));
    ASSERT_TRUE(layered.applied());
    const int view = show_overlay();
    ASSERT_GE(view, 0);
    HWND overlay = window("danmaku");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(IsWindowVisible(overlay));

    const LONG_PTR style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
    for (auto [bit, name] : {std::pair{WS_EX_NOREDIRECTIONBITMAP, "no redirection bitmap"},
                             {WS_EX_LAYERED, "layered"},
                             {WS_EX_TRANSPARENT, "transparent"},
                             {WS_EX_TOPMOST, "topmost"},
                             {WS_EX_TOOLWINDOW, "tool window"},
                             {WS_EX_NOACTIVATE, "no activate"}}) {
        EXPECT_TRUE(style & bit) << name;
    }
    // Without a surface there is no layered alpha to set.
    EXPECT_EQ(g_layered_calls, 0);

    // The control window keeps its windowed view, which takes input.
    EXPECT_EQ(records("call", "CreateController", 0).size(), 1u);
    EXPECT_TRUE(records("call", "CreateController", view).empty());
    EXPECT_EQ(records("call", "CreateCompositionController", view).at(0)["parent"],
              number(overlay));
    EXPECT_EQ(GetWindowLongPtrW(window("main"), GWL_EXSTYLE) & WS_EX_NOREDIRECTIONBITMAP, 0);

    // One device, made without a rendering device.
    const auto devices = fake::fake_dcomp_records();
    const auto made = std::ranges::find_if(devices, dcomp("DCompositionCreateDevice2"));
    ASSERT_NE(made, devices.end());
    EXPECT_EQ((*made)["renderingDevice"], 0);
    EXPECT_EQ((*made)["hr"], "0x00000000");

    const std::vector<Record> all = m_log.records();
    const std::size_t root = index_of(all, call("put_RootVisualTarget", view));
    ASSERT_LT(root, all.size()) << "the view was given no visual";
    const json visual = all[root]["visual"];
    // That visual is the root of a topmost target on the overlay's window...
    const std::size_t target = index_of(all, [&](const Record& record) {
        return dcomp("CreateTargetForHwnd")(record) && record["hwnd"] == number(overlay);
    });
    ASSERT_LT(target, all.size());
    EXPECT_EQ(all[target]["topmost"], true);
    EXPECT_LT(target, root);
    // ...committed so before the view is first made visible,
    const std::size_t commit = index_of(
        all,
        [&](const Record& record) {
            if (!dcomp("Commit")(record)) return false;
            return std::ranges::any_of(record["targets"], [&](const json& state) {
                return state["hwnd"] == number(overlay) && state["root"] == visual;
            });
        },
        root);
    ASSERT_LT(commit, all.size()) << "the tree with the view's visual was never committed";
    const std::size_t shown = index_of(all, [&](const Record& record) {
        return call("put_IsVisible", view)(record) && record["visible"] == true;
    });
    ASSERT_LT(shown, all.size());
    EXPECT_LT(commit, shown);
    // ...and with a transparent background before that, so it never flashes white.
    const std::size_t background = index_of(all, [&](const Record& record) {
        return call("put_DefaultBackgroundColor", view)(record) &&
               record["argb"] == json::array({0, 0, 0, 0});
    });
    EXPECT_LT(background, root);

    // At the scale of its monitor, which the view leaves to the host.
    const auto detect = records("call", "put_ShouldDetectMonitorScaleChanges", view);
    ASSERT_FALSE(detect.empty());
    EXPECT_EQ(detect.at(0)["value"], false);
    const double scale = static_cast<double>(GetDpiForWindow(overlay)) / 96.0;
    EXPECT_EQ(records("call", "put_RasterizationScale", view).at(0)["scale"], scale);

    EXPECT_TRUE(has_line("danmaku: the page draws into a DirectComposition visual"));
    EXPECT_TRUE(has_line("danmaku: window styles"));
}

TEST_F(VisualHosting, NoInputIsEverForwardedToTheView) {
    test::PlainWindow beneath(L"beneath", {200, 150, 600, 450});
    ASSERT_TRUE(test::make_foreground(beneath.handle()));
    const int view = show_overlay();
    ASSERT_GE(view, 0);
    HWND overlay = window("danmaku");

    const POINT inside{400, 300};
    EXPECT_EQ(WindowFromPoint(inside), beneath.handle());
    test::click_at(inside);
    test::click_at(inside, true);
    EXPECT_TRUE(test::pump_until([&] { return beneath.presses() == 1; }));
    INPUT keys[2]{};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = 'A';
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
    SetCursorPos(900, 100);
    test::pump_until([] { return false; }, std::chrono::milliseconds(300));

    EXPECT_EQ(GetForegroundWindow(), beneath.handle());
    EXPECT_NE(GetForegroundWindow(), overlay);
    for (const char* forwarding : {"SendMouseInput", "SendPointerInput", "MoveFocus"}) {
        EXPECT_TRUE(records("call", forwarding, view).empty()) << forwarding;
    }
}

TEST_F(VisualHosting, BoundsFollowTheOverlayToItsMonitor) {
    const int view = show_overlay();
    ASSERT_GE(view, 0);
    HWND overlay = window("danmaku");
    auto last_bounds = [&] { return records("call", "put_Bounds", view).back()["rect"]; };

    // Restored, off every monitor, as after a monitor was unplugged.
    SetWindowLongPtrW(overlay, GWL_STYLE, GetWindowLongPtrW(overlay, GWL_STYLE) & ~WS_MAXIMIZE);
    SetWindowPos(overlay, nullptr, -4000, -3000, 800, 600,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    test::pump_pending();
    EXPECT_EQ(last_bounds(), json::array({0, 0, 800, 600}));

    const platform::Monitor primary = m_backend->monitors().at(0);
    EXPECT_EQ(
        page_call(0,
                  {{"id", 2}, {"cmd", "set_overlay_monitor"}, {"args", {{"monitor", primary.id}}}}),
        (json{{"id", 2}, {"value", nullptr}}));
    test::pump_pending();
    const auto place = win32::find_monitor(primary.id);
    ASSERT_TRUE(place);
    const RECT& work = place->work_area;
    EXPECT_EQ(last_bounds(), json::array({0, 0, work.right - work.left, work.bottom - work.top}));
    EXPECT_EQ(records("call", "put_IsVisible", view).back()["visible"], true);
}

TEST_F(VisualHosting, ANewBrowserDrawsIntoTheSameVisual) {
    const int view = show_overlay();
    ASSERT_GE(view, 0);
    const json visual = records("call", "put_RootVisualTarget", view).at(0)["visual"];
    ASSERT_TRUE(m_log.send({{"do", "process_failed"}, {"view", view}, {"kind", 0}}));

    // Both windows get new views; the overlay's is again a composition one.
    std::optional<Record> again;
    ASSERT_TRUE(test::pump_until([&] {
        const auto made = records("call", "CreateCompositionController");
        if (made.size() == 2) again = made[1];
        return again.has_value();
    }));
    const int next = (*again)["view"];
    ASSERT_TRUE(m_log.wait_for(fake::event("ContentLoading", next)));
    EXPECT_EQ(records("call", "put_RootVisualTarget", next).at(0)["visual"], visual);
    const std::vector<Record> all = m_log.records();
    const std::size_t attached = index_of(all, call("put_RootVisualTarget", next));
    EXPECT_LT(index_of(all, dcomp("Commit"), attached), all.size());
    EXPECT_EQ(records("call", "Close", view).size(), 1u);
}

// DirectComposition that makes no device (stock Wine's does not): the
// overlay is today's windowed view, layered the way that needs a surface.
using WindowedFallback = test::CompositionHost;

TEST_F(WindowedFallback, WithoutADeviceTheOverlayIsAWindowedLayeredView) {
    SetEnvironmentVariableW(L"MURRA_FAKE_DCOMP_FAIL", L"0x80004001");
    g_layered_calls = 0;
    test::ImportPatch layered("user32.dll", "SetLayeredWindowAttributes",
                              reinterpret_cast<const void*>(&record_layered));
    open_main();
    EXPECT_EQ(page_call(0, {{"id", 1}, {"cmd", "show_danmaku_overlay"}}),
              (json{{"id", 1}, {"value", nullptr}}));
    SetEnvironmentVariableW(L"MURRA_FAKE_DCOMP_FAIL", nullptr);
    ASSERT_TRUE(m_log.wait_for(fake::event("ContentLoading", 1)));

    HWND overlay = window("danmaku");
    const LONG_PTR style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
    EXPECT_EQ(style & WS_EX_NOREDIRECTIONBITMAP, 0);
    EXPECT_TRUE(style & WS_EX_LAYERED);
    EXPECT_TRUE(style & WS_EX_TRANSPARENT);
    EXPECT_EQ(g_layered_calls, 1);
    EXPECT_EQ(g_layered_alpha, 255);
    EXPECT_EQ(records("call", "CreateController", 1).at(0)["parent"], number(overlay));
    EXPECT_TRUE(records("call", "CreateCompositionController").empty());
    EXPECT_TRUE(
        has_line("danmaku: DirectComposition made no device (error 0x80004001); its page "
                 "is shown in a windowed web view instead"));
}

}  // namespace
}  // namespace murra
