#include "tray.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app.h"
#include "config.h"
#include "fake_platform.h"
#include "release_bands.h"

namespace murra {
namespace {

using Log = std::vector<std::string>;
using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEvent;

const Log k_show_steps = {"main.show", "main.unminimize", "main.set_focus"};

// A program that has started, built its tray and its hidden control window.
class Tray : public testing::Test {
  protected:
    void SetUp() override {
        reset_main_wndproc_for_tests();
        platform.while_running = [this](test::FakeShell& shell, test::FakeApp& app) {
            app.log.clear();
            run(shell, app);
        };
    }

    void start_with(std::function<void(test::FakeShell&, test::FakeApp&)> body) {
        run = std::move(body);
        std::ostringstream errors;
        start(platform, errors);
        EXPECT_EQ(errors.str(), "");
    }

    test::FakePlatform platform;
    std::function<void(test::FakeShell&, test::FakeApp&)> run;
};

TEST_F(Tray, IsBuiltWithTheIconTooltipAndTwoItemMenu) {
    start_with([](test::FakeShell&, test::FakeApp& app) {
        ASSERT_TRUE(app.tray);
        const platform::TrayOptions& options = app.tray->options;
        EXPECT_EQ(options.tooltip, "MURRA Danmaku");
        EXPECT_FALSE(options.menu_on_left_click);
        ASSERT_EQ(options.menu.items.size(), 2u);
        const platform::MenuItem& open = options.menu.items[0];
        const platform::MenuItem& quit = options.menu.items[1];
        EXPECT_EQ(std::tie(open.id, open.text, open.enabled),
                  std::make_tuple("open", "打开", true));
        EXPECT_EQ(std::tie(quit.id, quit.text, quit.enabled),
                  std::make_tuple("quit", "退出", true));
        EXPECT_FALSE(open.accelerator || quit.accelerator);

        const Icon& configured = *app.config().default_window_icon;
        EXPECT_EQ(options.icon.width, configured.width);
        EXPECT_EQ(options.icon.height, configured.height);
        EXPECT_TRUE(std::ranges::equal(options.icon.rgba, configured.rgba));
    });
}

TEST_F(Tray, OnlyALeftReleaseShowsTheControlWindow) {
    struct Case {
        TrayEvent event;
        bool shows;
    };
    using Kind = TrayEvent::Kind;
    start_with([](test::FakeShell&, test::FakeApp& app) {
        for (const Case& c : {
                 Case{{Kind::click, MouseButton::left, ButtonState::up}, true},
                 Case{{Kind::click, MouseButton::left, ButtonState::down}, false},
                 Case{{Kind::double_click, MouseButton::left, ButtonState::down}, false},
                 Case{{Kind::click, MouseButton::right, ButtonState::up}, false},
                 Case{{Kind::click, MouseButton::right, ButtonState::down}, false},
                 Case{{Kind::click, MouseButton::middle, ButtonState::up}, false},
                 Case{{Kind::double_click, MouseButton::right, ButtonState::up}, false},
                 Case{{Kind::enter}, false},
                 Case{{Kind::move}, false},
                 Case{{Kind::leave}, false},
             }) {
            app.log.clear();
            app.tray->click(c.event);
            EXPECT_EQ(app.log, c.shows ? k_show_steps : Log{})
                << int(c.event.kind) << " " << int(c.event.button) << " " << int(c.event.state);
        }
    });
}

TEST_F(Tray, OpenShowsAndOtherIdsDoNothing) {
    start_with([](test::FakeShell&, test::FakeApp& app) {
        app.window("main").minimized = true;
        app.tray->choose("open");
        EXPECT_EQ(app.log, k_show_steps);
        const test::FakeWindow& main = app.window("main");
        EXPECT_TRUE(main.visible && main.focused && !main.minimized);

        app.log.clear();
        for (std::string_view id : {"", "OPEN", "open ", "show", "exit"})
            app.tray->choose(id);
        EXPECT_EQ(app.log, Log{});
    });
}

TEST_F(Tray, QuitEndsTheProcessWithCode0) {
    start_with([](test::FakeShell& shell, test::FakeApp& app) {
        ASSERT_EQ(shell.call("main", "show_danmaku_overlay"), platform::Answer(nullptr));
        try {
            app.tray->choose("quit");
            FAIL() << "quit returned";
        } catch (const test::ProcessExited& exited) {
            EXPECT_EQ(exited.code, 0);
        }
        // Nothing is closed or hidden on the way out.
        EXPECT_TRUE(app.window("danmaku").visible);
    });
}

TEST_F(Tray, RebuildsAGoneWindowAndSurvivesAFailureToShow) {
    start_with([](test::FakeShell&, test::FakeApp& app) {
        app.windows.erase("main");
        app.tray->click({TrayEvent::Kind::click, MouseButton::left, ButtonState::up});
        EXPECT_EQ(app.log, (Log{"build main", "main.show", "main.unminimize", "main.set_focus"}));
        EXPECT_EQ(app.window("main").options.page, "index.html");

        app.log.clear();
        app.failing = {"main.show"};
        app.tray->choose("open");  // dropped, not thrown
        app.failing.clear();
        app.tray->choose("open");
        EXPECT_EQ(app.log, (Log{"main.show", "main.show", "main.unminimize", "main.set_focus"}));
    });
}

TEST_F(Tray, SecondStartRunsTheShowStepsAndIgnoresItsArguments) {
    start_with([](test::FakeShell& shell, test::FakeApp& app) {
        test::FakeWindow& main = app.window("main");
        main.minimized = true;
        shell.second_start({"murra-danmaku", "--hide", "exit_app"}, "/tmp");
        EXPECT_EQ(app.log, k_show_steps);
        EXPECT_TRUE(main.visible && main.focused && !main.minimized);

        app.windows.erase("main");
        app.log.clear();
        shell.second_start({}, "");
        EXPECT_EQ(app.log, (Log{"build main", "main.show", "main.unminimize", "main.set_focus"}));

        app.log.clear();
        app.failing = {"main.set_focus"};
        shell.second_start({}, "/");  // dropped, not thrown
        EXPECT_EQ(app.log, k_show_steps);
    });
}

TEST_F(Tray, ASecondStartByTheLoginEntryLeavesTheControlWindowInTheTray) {
    start_with([](test::FakeShell& shell, test::FakeApp& app) {
        shell.second_start({"murra-danmaku", "--autostart"}, "/");
        EXPECT_TRUE(app.log.empty());
        EXPECT_FALSE(app.window("main").visible);

        shell.second_start({"murra-danmaku", "--autostart=1"}, "/");
        EXPECT_EQ(app.log, k_show_steps);
    });
}

TEST(TrayIconSize, TheApplicationIconIsDrawnFromItsRenderingForTheSizeShown) {
    const Icon shown = embedded_default_icon();
    // Renderings of 16, 20, 22, 24, 32, 40, 48 and 64 pixels.
    for (auto [size, expected] : {std::pair{16, 16},
                                  {20, 20},
                                  {24, 24},
                                  {23, 24},
                                  {25, 32},
                                  {36, 40},
                                  {64, 64},
                                  {96, 64},
                                  {1, 16}}) {
        const Icon picked = icon_for_size(shown, size);
        EXPECT_EQ(picked.width, expected) << size;
        EXPECT_EQ(picked.height, expected) << size;
        EXPECT_EQ(picked.rgba.size(), static_cast<std::size_t>(expected * expected * 4)) << size;
    }
    // Any other picture is drawn as it is.
    const std::vector<std::uint8_t> pixels(8 * 8 * 4, 0x80);
    const Icon other{8, 8, pixels};
    EXPECT_EQ(icon_for_size(other, 24).rgba.data(), pixels.data());
}

}  // namespace
}  // namespace murra
