#include "commands.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "release_bands.h"

namespace murra {
namespace {

using Log = std::vector<std::string>;

class Commands : public testing::Test {
  protected:
    void SetUp() override { reset_main_wndproc_for_tests(); }

    // The answer, "null" or the rejection text, as the page would see it.
    std::string run(std::string_view name, std::string_view caller = "main") {
        std::optional<platform::Answer> answer = dispatch_command(app, name, caller, choices);
        if (!answer) return "<not handled>";
        return *answer ? answer->value().dump() : "rejected: " + answer->error();
    }

    test::FakeApp app{AppConfig{}};
    DesktopChoices choices;  // none made: the overlay shows where it always did
};

TEST_F(Commands, ShowMainWindowBuildsShowsRestoresAndFocuses) {
    EXPECT_EQ(run("show_main_window"), "null");
    EXPECT_EQ(app.log, (Log{"build main", "main.replace_procedure", "main.show", "main.unminimize",
                            "main.set_focus"}));
    app.log.clear();
    EXPECT_EQ(run("show_main_window"), "null");
    EXPECT_EQ(app.log, (Log{"main.show", "main.unminimize", "main.set_focus"}));
}

TEST_F(Commands, FailureTable) {
    struct Case {
        std::set<std::string> failing;
        std::string command;
        std::string answer;
        Log log;
    };
    for (const Case& c : {
             Case{{"main.unminimize"},
                  "show_main_window",
                  "null",
                  {"build main", "main.replace_procedure", "main.show", "main.unminimize",
                   "main.set_focus"}},
             Case{{"main.show"},
                  "show_main_window",
                  "rejected: main.show failed",
                  {"build main", "main.replace_procedure", "main.show"}},
             Case{{"main.set_focus"},
                  "show_main_window",
                  "rejected: main.set_focus failed",
                  {"build main", "main.replace_procedure", "main.show", "main.unminimize",
                   "main.set_focus"}},
             Case{
                 {"build main"}, "show_main_window", "rejected: cannot build main", {"build main"}},
             Case{{}, "hide_main_window", "null", {}},  // no window: nothing built
             Case{{}, "hide_danmaku_overlay", "null", {}},
             Case{{"danmaku.maximize"},
                  "show_danmaku_overlay",
                  "null",
                  {"build danmaku", "danmaku.set_ignore_cursor_events", "danmaku.maximize",
                   "danmaku.show"}},
             Case{{"danmaku.set_ignore_cursor_events"},
                  "show_danmaku_overlay",
                  "rejected: danmaku.set_ignore_cursor_events failed",
                  {"build danmaku", "danmaku.set_ignore_cursor_events"}},
             Case{{"danmaku.show"},
                  "show_danmaku_overlay",
                  "rejected: danmaku.show failed",
                  {"build danmaku", "danmaku.set_ignore_cursor_events", "danmaku.maximize",
                   "danmaku.show"}},
             Case{{"build danmaku"},
                  "show_danmaku_overlay",
                  "rejected: cannot build danmaku",
                  {"build danmaku"}},
         }) {
        app.windows.clear();
        app.log.clear();
        app.failing = c.failing;
        reset_main_wndproc_for_tests();
        EXPECT_EQ(run(c.command), c.answer) << c.command;
        EXPECT_EQ(app.log, c.log) << c.command;
    }
}

TEST_F(Commands, HideCommandsHideExistingWindowsAndPassFailuresOn) {
    run("show_main_window");
    run("show_danmaku_overlay");
    EXPECT_EQ(run("hide_main_window"), "null");
    EXPECT_EQ(run("hide_danmaku_overlay"), "null");
    EXPECT_FALSE(app.window("main").visible);
    EXPECT_FALSE(app.window("danmaku").visible);
    app.failing = {"danmaku.hide"};
    EXPECT_EQ(run("hide_danmaku_overlay"), "rejected: danmaku.hide failed");
}

TEST_F(Commands, OverlayIsReusedAndEndsClickThroughMaximizedAndShown) {
    run("show_danmaku_overlay");
    run("hide_danmaku_overlay");
    app.log.clear();
    EXPECT_EQ(run("show_danmaku_overlay"), "null");
    EXPECT_EQ(app.log,
              (Log{"danmaku.set_ignore_cursor_events", "danmaku.maximize", "danmaku.show"}));
    const test::FakeWindow& overlay = app.window("danmaku");
    EXPECT_TRUE(overlay.visible && overlay.maximized && overlay.ignores_cursor);
    EXPECT_FALSE(overlay.focused);
}

TEST_F(Commands, CallerCommandsActOnTheCallingWindow) {
    run("show_main_window");
    run("show_danmaku_overlay");
    app.log.clear();
    EXPECT_EQ(run("set_overlay_click_through", "danmaku"), "null");
    EXPECT_EQ(run("start_window_drag", "main"), "null");
    EXPECT_EQ(app.log, (Log{"danmaku.set_ignore_cursor_events", "main.start_dragging"}));

    app.failing = {"main.start_dragging"};
    EXPECT_EQ(run("start_window_drag", "main"), "rejected: main.start_dragging failed");
    EXPECT_EQ(run("start_window_drag", "elsewhere"),
              "rejected: the calling page is not hosted in a window of this program");
}

TEST_F(Commands, ForegroundTitleIsAStringAndNeverRejects) {
    EXPECT_EQ(run("foreground_window_title"), "\"\"");
    app.foreground_title = "游戏 — Game";
    EXPECT_EQ(run("foreground_window_title"), nlohmann::json("游戏 — Game").dump());
}

TEST_F(Commands, ExitAppEndsTheProcessWithoutAnswering) {
    try {
        dispatch_command(app, "exit_app", "main", choices);
        FAIL() << "exit_app answered";
    } catch (const test::ProcessExited& exited) {
        EXPECT_EQ(exited.code, 0);
    }
}

TEST_F(Commands, OnlyExactNamesAreHandled) {
    for (const char* name :
         {"Exit_app", "exit_app ", "exit_ap", "show_main", "", "SHOW_MAIN_WINDOW",
          "show_main_windows", "set_overlay_click_through_", "event.emit"}) {
        EXPECT_EQ(run(name), "<not handled>") << '"' << name << '"';
    }
    EXPECT_TRUE(app.log.empty());
}

}  // namespace
}  // namespace murra
