#include "desktop_commands.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app.h"
#include "bridge.h"
#include "fake_platform.h"
#include "release_bands.h"

namespace murra {
namespace {

using Log = std::vector<std::string>;
using Delivered = std::vector<std::tuple<std::string, std::string, std::string>>;
using nlohmann::json;

const platform::Monitor k_laptop{"eDP-1", "BOE 0x0a1d", 0, 0, 1920, 1080, true};
const platform::Monitor k_desk{"HDMI-1", "DELL U2720Q", 1920, 0, 2560, 1440, false};

const char* const k_desktop_commands[] = {
    "list_monitors",    "set_overlay_monitor",   "set_hotkeys",
    "get_hotkey_reach", "get_capture_exclusion", "set_overlay_capture_hidden",
    "get_autostart",    "set_autostart",         "started_at_login",
    "get_log_folder",   "open_log_folder",       "list_font_families",
};

// The commands as the control page calls them, through the bridge.
class DesktopCommands : public testing::Test {
  protected:
    void SetUp() override {
        reset_main_wndproc_for_tests();
        app.monitor_list = {k_laptop, k_desk};
    }

    // The answer as the page sees it: JSON text or "rejected: " and the text.
    std::string call(std::string_view command, const json& args = json::object(),
                     std::string_view origin = "murra://app") {
        platform::Answer answer = bridge.handle_call(
            app, {.label = "main", .origin = origin, .command = command, .args = args});
        return answer ? answer->dump() : "rejected: " + answer.error();
    }

    std::string set_hotkeys(const json& toggle, const json& clear) {
        return call("set_hotkeys", {{"toggle_overlay", toggle}, {"clear_overlay", clear}});
    }

    // The overlay built and shown, and the log cleared.
    void show_overlay() {
        ASSERT_EQ(call("show_danmaku_overlay"), "null");
        app.log.clear();
    }

    test::FakeApp app{AppConfig{}};
    Bridge bridge;
};

TEST_F(DesktopCommands, AreAnsweredOnlyOnTheApplicationOrigin) {
    const json args{{"enabled", true}, {"hidden", false}};
    app.logs = "C:\\Users\\me\\AppData\\Local\\app.murra.danmaku\\logs";
    for (const char* command : k_desktop_commands) {
        EXPECT_EQ(call(command, args, "https://example.com"),
                  "rejected: Command " + std::string(command) + " not allowed by ACL");
        EXPECT_FALSE(call(command, args).starts_with("rejected")) << command;
    }
    // only from our origin
    EXPECT_EQ(app.log, (Log{"autostart on", "open_log_folder", "font_families"}));
    for (const char* near_miss :
         {"Set_hotkeys", "list_monitors ", "set_hotkey", "autostart", "list_font_family"})
        EXPECT_EQ(call(near_miss), "rejected: unknown command: " + std::string(near_miss));
}

TEST_F(DesktopCommands, MalformedArgumentsAreRejectedBeforeAnythingHappens) {
    const std::string hotkey_text = " must be a key combination such as Ctrl+Alt+D, or null";
    struct Case {
        const char* command;
        json args;
        std::string rejection;
    };
    for (const Case& c : {
             Case{"set_overlay_monitor",
                  {{"monitor", 1}},
                  "set_overlay_monitor: monitor must be a monitor id or null"},
             Case{"set_overlay_monitor",
                  {{"monitor", ""}},
                  "set_overlay_monitor: monitor must be a monitor id or null"},
             Case{"set_hotkeys",
                  {{"toggle_overlay", "Shift+D"}, {"clear_overlay", "Ctrl+Alt+C"}},
                  "set_hotkeys: toggle_overlay" + hotkey_text},
             Case{"set_hotkeys",
                  {{"toggle_overlay", "Ctrl+Alt+D"}, {"clear_overlay", "Ctrl+Alt+"}},
                  "set_hotkeys: clear_overlay" + hotkey_text},
             Case{"set_hotkeys",
                  {{"clear_overlay", true}},
                  "set_hotkeys: clear_overlay" + hotkey_text},
             Case{"set_hotkeys",
                  {{"toggle_overlay", "Ctrl+Alt+D"}, {"clear_overlay", "alt+ctrl+d"}},
                  "set_hotkeys: toggle_overlay and clear_overlay must be different combinations"},
             Case{"set_hotkeys",
                  {{"clear_overlay", "Ctrl+Alt+S"}, {"stop_speaking", "Ctrl+Alt+S"}},
                  "set_hotkeys: clear_overlay and stop_speaking must be different combinations"},
             Case{"set_hotkeys",
                  {{"stop_speaking", "S"}},
                  "set_hotkeys: stop_speaking" + hotkey_text},
             Case{"set_overlay_capture_hidden", json::object(),
                  "set_overlay_capture_hidden: hidden must be true or false"},
             Case{"set_overlay_capture_hidden",
                  {{"hidden", "true"}},
                  "set_overlay_capture_hidden: hidden must be true or false"},
             Case{
                 "set_autostart", {{"enabled", 1}}, "set_autostart: enabled must be true or false"},
             Case{"set_autostart", nullptr, "set_autostart: enabled must be true or false"},
         }) {
        EXPECT_EQ(call(c.command, c.args), "rejected: " + c.rejection) << c.args.dump();
    }
    EXPECT_TRUE(app.log.empty());
    EXPECT_TRUE(app.hotkeys.empty());
}

TEST_F(DesktopCommands, HotkeysAreGrabbedOnceAndAnsweredPerAction) {
    EXPECT_EQ(set_hotkeys("alt+ctrl+d", "Ctrl+Alt+C"),
              R"({"clear_overlay":null,"stop_speaking":null,"toggle_overlay":null})");
    EXPECT_EQ(app.hotkeys, (std::map<std::string, std::string>{{"toggle_overlay", "Ctrl+Alt+D"},
                                                               {"clear_overlay", "Ctrl+Alt+C"}}));

    // Every settings save applies them again: what is held stays held.
    app.log.clear();
    EXPECT_EQ(set_hotkeys("Ctrl+Alt+D", "Ctrl+Alt+C"),
              R"({"clear_overlay":null,"stop_speaking":null,"toggle_overlay":null})");
    EXPECT_TRUE(app.log.empty());

    // Trading combinations: each is let go before the other action asks for it.
    EXPECT_EQ(set_hotkeys("Ctrl+Alt+C", "Ctrl+Alt+D"),
              R"({"clear_overlay":null,"stop_speaking":null,"toggle_overlay":null})");
    EXPECT_EQ(app.hotkeys, (std::map<std::string, std::string>{{"toggle_overlay", "Ctrl+Alt+C"},
                                                               {"clear_overlay", "Ctrl+Alt+D"}}));

    app.log.clear();
    EXPECT_EQ(call("set_hotkeys", json::object()),
              R"({"clear_overlay":null,"stop_speaking":null,"toggle_overlay":null})");
    EXPECT_EQ(app.log, (Log{"hotkey toggle_overlay none", "hotkey clear_overlay none"}));
    EXPECT_TRUE(app.hotkeys.empty());

    // The third, stopping speech, rides with the other two; a page that
    // leaves it out holds nothing for it.
    EXPECT_EQ(call("set_hotkeys", {{"toggle_overlay", "Ctrl+Alt+D"}, {"stop_speaking", "Ctrl+Alt+S"}}),
              R"({"clear_overlay":null,"stop_speaking":null,"toggle_overlay":null})");
    EXPECT_EQ(app.hotkeys, (std::map<std::string, std::string>{{"toggle_overlay", "Ctrl+Alt+D"},
                                                               {"stop_speaking", "Ctrl+Alt+S"}}));
}

TEST_F(DesktopCommands, ACombinationThatCannotBeHadLeavesTheOtherGrabbed) {
    app.taken_hotkeys = {"Ctrl+Alt+D"};
    EXPECT_EQ(set_hotkeys("Ctrl+Alt+D", "Ctrl+Alt+C"),
              json({{"toggle_overlay",
                     {{"reason", "taken"}, {"message", "Ctrl+Alt+D is held by another program"}}},
                    {"clear_overlay", nullptr},
                    {"stop_speaking", nullptr}})
                  .dump());
    EXPECT_EQ(app.hotkeys, (std::map<std::string, std::string>{{"clear_overlay", "Ctrl+Alt+C"}}));

    // The other program let go: the next save gets it.
    app.taken_hotkeys.clear();
    app.failing = {"hotkey clear_overlay Ctrl+Alt+X"};
    EXPECT_EQ(
        set_hotkeys("Ctrl+Alt+D", "Ctrl+Alt+X"),
        json({{"toggle_overlay", nullptr},
              {"clear_overlay", {{"reason", "failed"}, {"message", "cannot grab Ctrl+Alt+X"}}},
              {"stop_speaking", nullptr}})
            .dump());
    EXPECT_EQ(app.hotkeys, (std::map<std::string, std::string>{{"toggle_overlay", "Ctrl+Alt+D"}}));
}

TEST_F(DesktopCommands, ListsTheMonitors) {
    EXPECT_EQ(call("list_monitors"), json::array({{{"id", "eDP-1"},
                                                   {"name", "BOE 0x0a1d"},
                                                   {"x", 0},
                                                   {"y", 0},
                                                   {"width", 1920},
                                                   {"height", 1080},
                                                   {"primary", true}},
                                                  {{"id", "HDMI-1"},
                                                   {"name", "DELL U2720Q"},
                                                   {"x", 1920},
                                                   {"y", 0},
                                                   {"width", 2560},
                                                   {"height", 1440},
                                                   {"primary", false}}})
                                         .dump());
    app.monitor_list.clear();
    EXPECT_EQ(call("list_monitors"), "[]");
}

TEST_F(DesktopCommands, TheOverlayShowsOnTheChosenMonitorOrElseThePrimaryOne) {
    const platform::Monitor side{"DP-2", "DP-2", -1280, 0, 1280, 1024, false};
    struct Case {
        json chosen;
        std::vector<platform::Monitor> plugged;
        Log log;  // of showing the overlay
    };
    const Log today{"danmaku.set_ignore_cursor_events", "danmaku.maximize", "danmaku.show"};
    for (const Case& c : {
             Case{"HDMI-1",
                  {k_laptop, k_desk},
                  {"danmaku.set_ignore_cursor_events", "danmaku.move_to_monitor HDMI-1",
                   "danmaku.maximize", "danmaku.show"}},
             Case{"HDMI-2",
                  {side, k_laptop, k_desk},
                  {"danmaku.set_ignore_cursor_events", "danmaku.move_to_monitor eDP-1",
                   "danmaku.maximize", "danmaku.show"}},
             Case{"HDMI-2",  // no monitor says it is the primary one
                  {side, k_desk},
                  {"danmaku.set_ignore_cursor_events", "danmaku.move_to_monitor DP-2",
                   "danmaku.maximize", "danmaku.show"}},
             Case{"HDMI-1", {}, today},
             Case{nullptr, {k_laptop, k_desk}, today},
         }) {
        app.windows.clear();
        app.monitor_list = c.plugged;
        EXPECT_EQ(call("set_overlay_monitor", {{"monitor", c.chosen}}), "null");
        EXPECT_TRUE(app.log.empty()) << "the overlay is built only to be shown";
        EXPECT_EQ(call("show_danmaku_overlay"), "null");
        Log built{"build danmaku"};
        built.insert(built.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(app.log, built) << c.chosen;
        app.log.clear();
    }
}

TEST_F(DesktopCommands, AChoiceMovesTheOverlayAtOnceAndAFailedMoveIsReported) {
    show_overlay();
    EXPECT_EQ(call("set_overlay_monitor", {{"monitor", "HDMI-1"}}), "null");
    EXPECT_EQ(call("set_overlay_monitor", {{"monitor", nullptr}}), "null");
    // Giving the choice up takes the overlay back to the primary monitor.
    EXPECT_EQ(app.log, (Log{"danmaku.move_to_monitor HDMI-1", "danmaku.maximize",
                            "danmaku.move_to_monitor eDP-1", "danmaku.maximize"}));

    app.log.clear();
    app.failing = {"danmaku.move_to_monitor eDP-1", "danmaku.maximize"};
    EXPECT_EQ(call("set_overlay_monitor", {{"monitor", "eDP-1"}}),
              "rejected: danmaku.move_to_monitor eDP-1 failed");
    // Showing goes on regardless: a misplaced overlay beats none.
    EXPECT_EQ(call("show_danmaku_overlay"), "null");
    EXPECT_TRUE(app.window("danmaku").visible);
}

TEST_F(DesktopCommands, TheOverlayFollowsItsMonitorOutAndBackAndThePageHears) {
    ASSERT_EQ(call("event.listen", {{"event", "monitors-changed"}}), "1");
    EXPECT_EQ(call("set_overlay_monitor", {{"monitor", "HDMI-1"}}), "null");
    bridge.monitors_changed(app);  // no overlay yet: nothing to move, nothing built
    EXPECT_TRUE(app.log.empty());
    show_overlay();

    app.monitor_list = {k_laptop};
    bridge.monitors_changed(app);
    EXPECT_EQ(app.window("danmaku").monitor, "eDP-1");
    app.monitor_list = {k_laptop, k_desk};
    bridge.monitors_changed(app);
    EXPECT_EQ(app.log, (Log{"danmaku.move_to_monitor eDP-1", "danmaku.maximize",
                            "danmaku.move_to_monitor HDMI-1", "danmaku.maximize"}));
    ASSERT_EQ(app.delivered.size(), 3u);
    EXPECT_EQ(app.delivered[2],
              std::make_tuple("main", "monitors-changed", to_json_text(monitors_json(app))));

    // Without a choice the overlay is the window system's to place.
    app.log.clear();
    call("set_overlay_monitor", {{"monitor", nullptr}});
    app.log.clear();
    bridge.monitors_changed(app);
    EXPECT_TRUE(app.log.empty());
}

TEST_F(DesktopCommands, CaptureExclusionWhereTheDesktopHasIt) {
    EXPECT_EQ(call("get_capture_exclusion"), R"({"reason":null,"supported":true})");
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", true}}), "null");
    EXPECT_EQ(call("show_danmaku_overlay"), "null");
    EXPECT_EQ(app.log, (Log{"build danmaku", "danmaku.set_ignore_cursor_events",
                            "danmaku.exclude_from_capture", "danmaku.maximize", "danmaku.show"}));

    app.log.clear();
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", false}}), "null");
    EXPECT_EQ(call("show_danmaku_overlay"), "null");
    EXPECT_EQ(app.log, (Log{"danmaku.include_in_capture", "danmaku.set_ignore_cursor_events",
                            "danmaku.maximize", "danmaku.show"}));

    app.failing = {"danmaku.exclude_from_capture"};
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", true}}),
              "rejected: danmaku.exclude_from_capture failed");
    EXPECT_EQ(call("hide_danmaku_overlay"), "null");
    EXPECT_EQ(call("show_danmaku_overlay"), "null");  // told already; the overlay still shows
    EXPECT_TRUE(app.window("danmaku").visible);
}

TEST_F(DesktopCommands, WhereTheShortcutsActAsThePlatformSays) {
    EXPECT_EQ(call("get_hotkey_reach"), R"({"global":true,"reason":null})");
    const std::string reason = "在 Wayland 会话中，快捷键只在 X11 窗口获得焦点时有效";
    app.reach = {.global = false, .reason = reason};
    EXPECT_EQ(call("get_hotkey_reach"), json({{"global", false}, {"reason", reason}}).dump());
}

TEST_F(DesktopCommands, CaptureExclusionWhereTheDesktopLacksIt) {
    const std::string reason = "需要 Windows 10 2004 或更新的版本";
    app.capture = {.supported = false, .reason = reason};
    EXPECT_EQ(call("get_capture_exclusion"),
              json({{"supported", false}, {"reason", reason}}).dump());
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", true}}), "rejected: " + reason);
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", false}}), "null");
    show_overlay();
    EXPECT_FALSE(app.window("danmaku").capture_excluded);
    EXPECT_EQ(call("set_overlay_capture_hidden", {{"hidden", false}}), "null");
    EXPECT_TRUE(app.log.empty());
}

TEST_F(DesktopCommands, TheLogFolderWhereThePlatformKeepsALog) {
    // GTK keeps none: the page then shows no row for it.
    EXPECT_EQ(call("get_log_folder"), "null");
    EXPECT_EQ(call("open_log_folder"), "rejected: no log folder here");

    app.logs = "C:\\Users\\小樱\\AppData\\Local\\app.murra.danmaku\\logs";
    EXPECT_EQ(call("get_log_folder"), json(*app.logs).dump());
    EXPECT_EQ(call("open_log_folder"), "null");
    app.failing = {"open_log_folder"};
    EXPECT_EQ(call("open_log_folder"), "rejected: the file manager did not open");
    EXPECT_EQ(app.log, (Log{"open_log_folder", "open_log_folder", "open_log_folder"}));
}

TEST_F(DesktopCommands, FontFamiliesAreListedOnceEachInByteOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        Names given;  // as the platform finds them: a family once per style or character set
        Names listed;
    };
    for (const Case& c : {
             Case{{}, {}},
             Case{{"SimSun", "微软雅黑", "Noto Sans CJK SC", "SimSun", "微软雅黑", "SimSun"},
                  {"Noto Sans CJK SC", "SimSun", "微软雅黑"}},
             // Bytes, not letters: capitals first, and UTF-8 beyond ASCII last.
             Case{{"楷体", "kaiti", "KaiTi", "Zz"}, {"KaiTi", "Zz", "kaiti", "楷体"}},
             Case{{"", "FangSong", ""}, {"FangSong"}},
         }) {
        app.families = c.given;
        EXPECT_EQ(call("list_font_families"), json(c.listed).dump()) << json(c.given).dump();
    }

    app.failing = {"font_families"};
    EXPECT_EQ(call("list_font_families"), "rejected: the font list cannot be read");
}

TEST_F(DesktopCommands, TheLoginEntry) {
    EXPECT_EQ(call("get_autostart"), "false");
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}), "null");
    EXPECT_EQ(call("get_autostart"), "true");
    EXPECT_EQ(call("set_autostart", {{"enabled", false}}), "null");
    EXPECT_EQ(call("get_autostart"), "false");
    EXPECT_EQ(app.log, (Log{"autostart on", "autostart off"}));

    app.failing = {"autostart"};
    EXPECT_EQ(call("get_autostart"), "rejected: cannot read the login entries");
    EXPECT_EQ(call("set_autostart", {{"enabled", true}}),
              "rejected: cannot write the login entries");

    EXPECT_EQ(call("started_at_login"), "false");
    app.at_login = true;
    EXPECT_EQ(call("started_at_login"), "true");
}

// What the platform reports while the program runs reaches the control page.
TEST(DesktopEvents, HotkeysAndMonitorAndReachChangesReachTheControlPageOnly) {
    reset_main_wndproc_for_tests();
    test::FakePlatform platform;
    platform.while_running = [](test::FakeShell& shell, test::FakeApp& app) {
        app.monitor_list = {k_laptop};
        for (const char* label : {"main", "danmaku"}) {
            shell.call(label, "event.listen", {{"event", "hotkey"}});
            shell.call(label, "event.listen", {{"event", "monitors-changed"}});
            shell.call(label, "event.listen", {{"event", "hotkey-reach-changed"}});
        }
        ASSERT_TRUE(shell.call("main", "set_overlay_monitor", {{"monitor", "HDMI-1"}}));
        ASSERT_TRUE(shell.call("main", "show_danmaku_overlay"));
        app.log.clear();

        shell.description.on_hotkey(app, platform::HotkeyAction::toggle_overlay);
        shell.description.on_hotkey(app, platform::HotkeyAction::clear_overlay);
        app.monitor_list = {k_laptop, k_desk};
        shell.description.on_monitors_changed(app);
        app.reach = {.global = false, .reason = "只在 X11 窗口中"};
        shell.description.on_hotkey_reach_changed(app);
        EXPECT_EQ(app.delivered,
                  (Delivered{{"main", "hotkey", R"({"action":"toggle_overlay"})"},
                             {"main", "hotkey", R"({"action":"clear_overlay"})"},
                             {"main", "monitors-changed", to_json_text(monitors_json(app))},
                             {"main", "hotkey-reach-changed",
                              R"({"global":false,"reason":"只在 X11 窗口中"})"}}));
        EXPECT_EQ(app.log, (Log{"danmaku.move_to_monitor HDMI-1", "danmaku.maximize"}));
    };
    std::ostringstream errors;
    start(platform, errors);
    EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace murra
