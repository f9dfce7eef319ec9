#include "app.h"

#include <gtest/gtest.h>
#include <pthread.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include "fake_platform.h"
#include "release_bands.h"
#include "stack_thread.h"
#include "window_set.h"

namespace murra {
namespace {

using test::FakePlatform;

// The stack the calling thread was given, as its system reports it.
std::size_t current_stack_size() {
#ifdef _WIN32
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    return high - low;
#else
    std::size_t size = 0;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return size;
#endif
}

class Startup : public testing::Test {
  protected:
    void SetUp() override { reset_main_wndproc_for_tests(); }

    Result<Configuration> configuration(bool with_icon = true) {
        auto built = build_configuration();
        if (built && !with_icon) built->app.default_window_icon.reset();
        return built;
    }

    FakePlatform platform;
    std::ostringstream errors;
};

TEST_F(Startup, BuildsTheTrayThenTheControlWindowHiddenWithItsHook) {
    EXPECT_EQ(start(platform, errors, [&] { return configuration(); }), 0);
    EXPECT_EQ(errors.str(), "");

    test::FakeApp& app = *platform.app;
    EXPECT_EQ(app.log, (std::vector<std::string>{"menu_item open", "menu_item quit", "menu", "tray",
                                                 "build main", "main.replace_procedure"}));
    const test::FakeWindow& main = app.window("main");
    EXPECT_FALSE(main.visible);
    EXPECT_EQ(main.options.page, "index.html");
    EXPECT_EQ(main.options.title, "MURRA Danmaku");
    EXPECT_EQ(app.get_window("danmaku"), nullptr);  // built only when first shown
}

TEST_F(Startup, CloseRequestHidesTheControlWindowAndReachesItsPage) {
    platform.while_running = [](test::FakeShell& shell, test::FakeApp& app) {
        ASSERT_TRUE(shell.call("main", "event.listen", {{"event", "close-requested"}}));
        app.window("main").show();

        EXPECT_FALSE(app.window("main").request_close());
        EXPECT_FALSE(app.window("main").visible);
        ASSERT_EQ(app.delivered.size(), 1u);
        EXPECT_EQ(app.delivered[0], std::make_tuple("main", "close-requested", "null"));
    };
    start(platform, errors, [&] { return configuration(); });
}

TEST_F(Startup, FailuresBeforeTheLoopEndWithTheirMessageAndCode101) {
    EXPECT_EQ(start(platform, errors, [] { return Result<Configuration>(fail("bad icon")); }), 101);
    EXPECT_EQ(errors.str(), "building the application configuration failed: bad icon\n");
    EXPECT_FALSE(platform.built);

    std::ostringstream shell_errors;
    FakePlatform no_display;
    no_display.build_error = "cannot open display :9";
    EXPECT_EQ(start(no_display, shell_errors, [&] { return configuration(); }), 101);
    EXPECT_EQ(shell_errors.str(), "failed to run MURRA danmaku desktop: cannot open display :9\n");
}

TEST_F(Startup, SetupHookFailureStopsTheProcessBeforeLaterSteps) {
    struct Case {
        std::string failing;  // a step of the fake, or "icon" for a configuration without one
        std::string message;
        std::vector<std::string> log;
    };
    for (const Case& c : {
             Case{"menu_item open", "cannot create menu item open", {"menu_item open"}},
             Case{"menu_item quit",
                  "cannot create menu item quit",
                  {"menu_item open", "menu_item quit"}},
             Case{"menu", "cannot create the menu", {"menu_item open", "menu_item quit", "menu"}},
             Case{"icon", "missing app icon", {"menu_item open", "menu_item quit", "menu"}},
             Case{"tray",
                  "no notification area",
                  {"menu_item open", "menu_item quit", "menu", "tray"}},
             Case{"build main",
                  "cannot build main",
                  {"menu_item open", "menu_item quit", "menu", "tray", "build main"}},
         }) {
        FakePlatform failing;
        std::ostringstream failures;
        failing.fail_on_build = {c.failing};
        try {
            start(failing, failures, [&] { return configuration(c.failing != "icon"); });
            ADD_FAILURE() << "the process went on despite " << c.failing;
        } catch (const test::ProcessExited& exited) {
            EXPECT_EQ(exited.code, 101);
        }
        EXPECT_EQ(failures.str(),
                  "Failed to setup app: error encountered during setup hook: " + c.message + "\n");
        EXPECT_EQ(failing.app->log, c.log) << c.failing;
        EXPECT_EQ(failing.app->tray != nullptr, c.failing == "build main") << c.failing;
        EXPECT_EQ(failing.app->get_window("main"), nullptr);
    }
}

TEST_F(Startup, ConfigurationIsBuiltOnItsOwnThreadWithAn8MiBStack) {
    const pthread_t main_thread = pthread_self();
    bool other_thread = false;
    std::size_t stack = 0;
    start(platform, errors, [&] {
        other_thread = !pthread_equal(pthread_self(), main_thread);
        stack = current_stack_size();
        return configuration();
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_LT(stack, 9u * 1024 * 1024);
}

TEST(StackThread, ReportsAThreadThatCannotBeCreated) {
    bool ran = false;
    EXPECT_FALSE(
        run_on_thread_with_stack(std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(Configuration, IsThisProgramsIdentity) {
    auto built = build_configuration();
    ASSERT_TRUE(built);
    EXPECT_EQ(built->app.product_name, "MURRA Danmaku");
    EXPECT_EQ(built->app.version, "0.1.3");
    EXPECT_EQ(built->app.identifier, "app.murra.danmaku");
    EXPECT_TRUE(built->app.windows_at_start.empty());
    EXPECT_FALSE(built->app.content_security_policy);
    ASSERT_TRUE(built->app.default_window_icon);
    EXPECT_EQ(built->app.default_window_icon->width, 16);
    EXPECT_EQ(built->app.default_window_icon->height, 16);
    EXPECT_EQ(built->app.default_window_icon->rgba.size(), 1024u);
}

// Notification areas draw at 16 to 64 pixels and pick the rendering nearest
// their size: each must be there, square and whole.
TEST(Configuration, EmbedsTheIconAtTheSizesTraysDrawAt) {
    const auto renderings = embedded_icon_renderings();
    std::vector<int> sizes;
    for (const Icon& icon : renderings) {
        EXPECT_EQ(icon.width, icon.height);
        EXPECT_EQ(icon.rgba.size(), static_cast<std::size_t>(icon.width) * icon.height * 4);
        sizes.push_back(icon.width);
    }
    EXPECT_TRUE(std::ranges::is_sorted(sizes));
    for (int size : {16, 22, 24, 32, 48, 64})
        EXPECT_TRUE(std::ranges::count(sizes, size)) << size;
    ASSERT_FALSE(renderings.empty());
    EXPECT_EQ(renderings.front().rgba.data(), embedded_default_icon().rgba.data());
}

TEST(Configuration, RefusesAnIconOfTheWrongSize) {
    const std::uint8_t pixels[16] = {};
    auto built = build_configuration(embedded_pages(), Icon{16, 16, pixels});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "default window icon has 16 bytes of pixels for 16x16");
}

}  // namespace
}  // namespace murra
