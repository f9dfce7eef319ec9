#include "window_set.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "release_bands.h"

namespace murra {
namespace {

using Log = std::vector<std::string>;

class WindowSet : public testing::Test {
  protected:
    void SetUp() override { reset_main_wndproc_for_tests(); }
    test::FakeApp app{AppConfig{}};
};

TEST_F(WindowSet, ControlWindowIsBuiltOnceWithItsHook) {
    auto first = ensure_main_window(app);
    auto second = ensure_main_window(app);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(app.log, (Log{"build main", "main.replace_procedure"}));

    const platform::WindowOptions& options = app.window("main").options;
    EXPECT_EQ(options.page, "index.html");
    EXPECT_EQ(options.title, "MURRA Danmaku");
    EXPECT_EQ(options.inner_size.width, 660);
    EXPECT_EQ(options.inner_size.height, 600);
    ASSERT_TRUE(options.min_inner_size);
    EXPECT_EQ(options.min_inner_size->width, 520);
    EXPECT_EQ(options.min_inner_size->height, 520);
    EXPECT_FALSE(options.visible);
    EXPECT_FALSE(options.maximized);
    EXPECT_FALSE(options.decorations);
    EXPECT_TRUE(options.transparent);
    EXPECT_EQ(options.shadow, false);
    EXPECT_FALSE(options.always_on_top);
    EXPECT_FALSE(options.skip_taskbar);
    EXPECT_TRUE(options.focus);
}

TEST_F(WindowSet, OverlayIsBuiltHiddenMaximizedOnTopAndOnce) {
    EXPECT_EQ(app.get_window("danmaku"), nullptr);
    auto first = ensure_overlay_window(app);
    auto second = ensure_overlay_window(app);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(app.log, (Log{"build danmaku"}));  // no hook on the overlay

    const platform::WindowOptions& options = app.window("danmaku").options;
    EXPECT_EQ(options.page, "danmaku.html");
    EXPECT_EQ(options.title, "MURRA Danmaku Overlay");
    EXPECT_EQ(options.inner_size.width, 1280);
    EXPECT_EQ(options.inner_size.height, 720);
    EXPECT_FALSE(options.min_inner_size);
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.maximized);
    EXPECT_TRUE(options.always_on_top);
    EXPECT_FALSE(options.always_on_bottom);
    EXPECT_TRUE(options.skip_taskbar);
    EXPECT_FALSE(options.focus);
    EXPECT_FALSE(options.shadow);  // the platform's default
}

TEST_F(WindowSet, BuildFailureGivesThePlatformsText) {
    app.failing = {"build main", "build danmaku"};
    EXPECT_EQ(ensure_main_window(app).error().message, "cannot build main");
    EXPECT_EQ(ensure_overlay_window(app).error().message, "cannot build danmaku");
    EXPECT_EQ(app.log, (Log{"build main", "build danmaku"}));  // no hook on a failed build
}

TEST_F(WindowSet, CloseRequestIsCancelledAndHidesEvenWhenHidingFails) {
    auto window = *ensure_main_window(app);
    window->show();
    app.failing = {"main.hide"};

    platform::WindowEvent close(platform::WindowEvent::Kind::close_requested);
    handle_main_close_request(app, close);
    EXPECT_TRUE(close.close_prevented());
    EXPECT_EQ(app.log.back(), "main.hide");

    platform::WindowEvent other(platform::WindowEvent::Kind::other);
    handle_main_close_request(app, other);
    EXPECT_FALSE(other.close_prevented());
}

TEST_F(WindowSet, HookReplacesAProcedureAtMostOncePerProcess) {
    auto window = *ensure_main_window(app);
    install_main_wndproc(*window);  // as every show_main_window does
    EXPECT_EQ(app.log, (Log{"build main", "main.replace_procedure"}));

    // A control window built again later is not hooked once a procedure is saved.
    app.windows.erase("main");
    ensure_main_window(app);
    EXPECT_EQ(app.log.back(), "build main");
}

TEST_F(WindowSet, HookIsTriedAgainWhenNothingWasSaved) {
    test::FakeWindow& window = static_cast<test::FakeWindow&>(**ensure_main_window(app));
    reset_main_wndproc_for_tests();  // as in a process that saved nothing yet
    window.procedure.reset();        // no native handle the hook can use
    install_main_wndproc(window);
    window.procedure = 0x77;
    install_main_wndproc(window);
    install_main_wndproc(window);  // saved now: no further replacement
    EXPECT_EQ(app.log, (Log{"build main", "main.replace_procedure", "main.replace_procedure",
                            "main.replace_procedure"}));
}

}  // namespace
}  // namespace murra
