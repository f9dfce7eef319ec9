#include "release_bands.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "window_set.h"

namespace murra {
namespace {

// A release and what the bands make of it.
struct Case {
    int x;
    int y;
    BandAction action;
};

TEST(ReleaseBands, HitTestAtTheEdges) {
    constexpr int w = 660;
    for (const Case& c : {
             Case{w - 90, 24, BandAction::exit_process},
             Case{w - 25, 92, BandAction::exit_process},
             Case{w - 50, 50, BandAction::exit_process},
             Case{w - 91, 50, BandAction::hide_window},
             Case{w - 155, 50, BandAction::hide_window},
             Case{w - 24, 50, BandAction::forward},
             Case{w - 156, 50, BandAction::forward},
             Case{w - 50, 23, BandAction::forward},
             Case{w - 120, 23, BandAction::forward},
             Case{w - 50, 93, BandAction::forward},
             Case{w - 120, 93, BandAction::forward},
             Case{w - 50, -40, BandAction::forward},  // captured release above the window
             Case{10, 50, BandAction::forward},
         }) {
        EXPECT_EQ(classify_release(w, c.x, c.y), c.action) << c.x << "," << c.y;
    }
}

TEST(ReleaseBands, ScaleWithTheWindow) {
    // At 150 % the page's buttons are half as large again: the exit band
    // spans w-135..w-37.5, the hide band beyond it to w-232.5, y 36..138.
    constexpr int w = 990;
    for (const Case& c : {
             Case{w - 135, 36, BandAction::exit_process},
             Case{w - 38, 138, BandAction::exit_process},
             Case{w - 37, 80, BandAction::forward},
             Case{w - 136, 80, BandAction::hide_window},  // no pixel between the bands
             Case{w - 232, 80, BandAction::hide_window},
             Case{w - 233, 80, BandAction::forward},
             Case{w - 100, 35, BandAction::forward},
             Case{w - 100, 139, BandAction::forward},
             // Unscaled, this release would have hidden the window.
             Case{w - 100, 30, BandAction::forward},
         }) {
        EXPECT_EQ(classify_release(w, c.x, c.y, 1.5), c.action) << c.x << "," << c.y;
    }
    // At 200 % every number doubles.
    EXPECT_EQ(classify_release(1320, 1320 - 180, 48, 2.0), BandAction::exit_process);
    EXPECT_EQ(classify_release(1320, 1320 - 182, 48, 2.0), BandAction::hide_window);
    EXPECT_EQ(classify_release(1320, 1320 - 311, 48, 2.0), BandAction::forward);
    // A scale the window system cannot have is read as 1.
    EXPECT_EQ(classify_release(660, 660 - 50, 50, 0.0), BandAction::exit_process);
}

// Records what the hook did with one message.
class RecordingTarget final : public NativeMessageTarget {
  public:
    std::optional<int> client_width() override { return width; }
    double scale() override { return scaling; }
    void hide_native() override { hidden = true; }
    std::intptr_t call_previous(std::uintptr_t previous) override {
        forwarded_to = previous;
        return 7;
    }
    std::optional<int> width = 660;
    double scaling = 1.0;
    bool hidden = false;
    std::optional<std::uintptr_t> forwarded_to;
};

class MainWndproc : public testing::Test {
  protected:
    void SetUp() override {
        reset_main_wndproc_for_tests();
        ensure_main_window(app);  // saves the fake's procedure, 0x5a5a
    }
    test::FakeApp app{AppConfig{}};
    RecordingTarget target;
};

TEST_F(MainWndproc, ExitBandEndsTheProcessWithCodeZero) {
    try {
        main_wndproc(app, {.left_button_up = true, .x = 600, .y = 50}, target);
        FAIL() << "the exit band did not end the process";
    } catch (const test::ProcessExited& exited) {
        EXPECT_EQ(exited.code, 0);
    }
    EXPECT_FALSE(target.forwarded_to);
}

TEST_F(MainWndproc, HideBandHidesTheNativeWindowAndSwallowsTheRelease) {
    EXPECT_EQ(main_wndproc(app, {.left_button_up = true, .x = 540, .y = 50}, target), 0);
    EXPECT_TRUE(target.hidden);
    EXPECT_FALSE(target.forwarded_to);
}

TEST_F(MainWndproc, BandsFollowTheWindowsScale) {
    target.width = 990;
    target.scaling = 1.5;
    // In the unscaled hide band, but above the scaled bands.
    EXPECT_EQ(main_wndproc(app, {.left_button_up = true, .x = 870, .y = 30}, target), 7);
    EXPECT_FALSE(target.hidden);
    // The page's "-" at 150 %.
    EXPECT_EQ(main_wndproc(app, {.left_button_up = true, .x = 810, .y = 80}, target), 0);
    EXPECT_TRUE(target.hidden);
}

TEST_F(MainWndproc, EverythingElseGoesToTheSavedProcedureUnchanged) {
    for (WindowMessage message : {
             WindowMessage{.left_button_up = true, .x = 10, .y = 10},
             WindowMessage{.left_button_up = false, .x = 600, .y = 50},  // press, other button
             WindowMessage{.left_button_up = false, .x = 540, .y = 50},
         }) {
        target.forwarded_to.reset();
        EXPECT_EQ(main_wndproc(app, message, target), 7);
        EXPECT_EQ(target.forwarded_to, 0x5a5au);
        EXPECT_FALSE(target.hidden);
    }
}

TEST_F(MainWndproc, ReleaseIsForwardedWhenTheClientAreaCannotBeRead) {
    target.width.reset();
    EXPECT_EQ(main_wndproc(app, {.left_button_up = true, .x = 600, .y = 50}, target), 7);
    EXPECT_FALSE(target.hidden);
}

TEST(MainWndprocLock, APoisonedLockStopsTheProcess) {
    reset_main_wndproc_for_tests();
    test::FakeApp app{AppConfig{}};
    EXPECT_EXIT(
        {
            auto window = *ensure_main_window(app);
            reset_main_wndproc_for_tests();
            static_cast<test::FakeWindow*>(window)->fail_replacement = true;
            try {
                install_main_wndproc(*window);
            } catch (...) {
            }
            RecordingTarget target;
            main_wndproc(app, {.left_button_up = false, .x = 0, .y = 0}, target);
        },
        testing::ExitedWithCode(101), "main wndproc mutex poisoned");
}

}  // namespace
}  // namespace murra
