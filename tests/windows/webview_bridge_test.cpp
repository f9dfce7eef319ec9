// The bridge through the Edge web view, the refusal of everything off our
// origin, and how the host follows its window and outlives a dying page.

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include "desktop.h"
#include "host_fixture.h"
#include "import_patch.h"
#include "installer_support.h"
#include "log.h"
#include "utf16.h"
#include "window_set.h"

namespace murra {
namespace {

using test::fake::call;
using test::fake::event;
using test::fake::Record;
using WebViewHost = test::WebViewHost;
using nlohmann::json;

// What the program asked Explorer to open, and what Explorer answers.
std::wstring g_verb;
std::wstring g_opened;
INT_PTR g_shell_answer = 42;
HINSTANCE WINAPI record_shell_execute(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    g_verb = verb != nullptr ? verb : L"";
    g_opened = file != nullptr ? file : L"";
    return reinterpret_cast<HINSTANCE>(g_shell_answer);
}

TEST_F(WebViewHost, TheLogFolderIsNamedAndOpenedInExplorer) {
    test::ImportPatch shell("shell32.dll", "ShellExecuteW",
                            reinterpret_cast<const void*>(&record_shell_execute));
    ASSERT_TRUE(shell.applied());
    open_main();
    const std::wstring folder =
        test::known_folder(FOLDERID_LocalAppData) + L"\\app.murra.danmaku\\logs";
    EXPECT_EQ(page_call(0, {{"id", 1}, {"cmd", "get_log_folder"}}),
              (json{{"id", 1}, {"value", win32::utf8_from_utf16(folder)}}));
    ASSERT_TRUE(log_file_path());
    EXPECT_EQ(log_file_path()->parent_path(), std::filesystem::path(folder));

    g_shell_answer = 42;
    EXPECT_EQ(page_call(0, {{"id", 2}, {"cmd", "open_log_folder"}}),
              (json{{"id", 2}, {"value", nullptr}}));
    EXPECT_EQ(g_verb, L"explore");
    EXPECT_EQ(g_opened, folder);
    g_shell_answer = SE_ERR_ACCESSDENIED;
    EXPECT_EQ(page_call(0, {{"id", 3}, {"cmd", "open_log_folder"}}),
              (json{{"id", 3},
                    {"error", "Explorer did not open " + win32::utf8_from_utf16(folder) +
                                  " (error 5)"}}));
}

TEST_F(WebViewHost, CommandsAndFacilitiesAnswerAsOnLinux) {
    open_main();
    HWND main = window("main");
    struct Case {
        json message;  // as the page posts it, without the id
        json reply;    // the answer, without the id
        bool main_visible_after;
    };
    int id = 0;
    for (const Case& c : {
             Case{{{"cmd", "app.name"}}, {{"value", "MURRA Danmaku"}}, false},
             Case{{{"cmd", "app.version"}, {"args", json::object()}}, {{"value", "0.1.3"}}, false},
             Case{{{"cmd", "app.identifier"}}, {{"value", "app.murra.danmaku"}}, false},
             Case{{{"cmd", "window.set_title"}, {"args", {{"title", "MURRA Danmaku"}}}},
                  {{"value", nullptr}},
                  false},
             Case{{{"cmd", "window.hide"}, {"args", json::object()}},
                  {{"error", "Command window.hide not allowed by ACL"}},
                  false},
             Case{{{"cmd", "window.set_title"}, {"args", {{"title", 5}}}},
                  {{"error", "window.set_title: title must be a text"}},
                  false},
             Case{{{"cmd", "no_such_thing"}}, {{"error", "unknown command: no_such_thing"}}, false},
             Case{{{"args", json::object()}}, {{"error", "unknown command: "}}, false},
             Case{{{"cmd", "show_main_window"}}, {{"value", nullptr}}, true},
             Case{{{"cmd", "start_window_drag"}},
                  {{"error", "the primary mouse button is not pressed"}},
                  true},
             Case{{{"cmd", "hide_main_window"}}, {{"value", nullptr}}, false},
             Case{{{"cmd", "hide_danmaku_overlay"}}, {{"value", nullptr}}, false},
         }) {
        json message = c.message;
        message["id"] = ++id;
        json expected = c.reply;
        expected["id"] = id;
        EXPECT_EQ(page_call(0, message), expected) << message.dump();
        EXPECT_EQ(IsWindowVisible(main) != FALSE, c.main_visible_after) << message.dump();
    }
    // The view follows its window: shown while the window is, hidden after.
    const auto visibility = records("call", "put_IsVisible", 0);
    ASSERT_GE(visibility.size(), 2u);
    EXPECT_EQ(visibility.back()["visible"], false);
    EXPECT_TRUE(std::any_of(visibility.begin(), visibility.end(),
                            [](const Record& r) { return r["visible"] == true; }));
}

TEST_F(WebViewHost, EventsReachOnlyThePagesThatListen) {
    open_main();
    ASSERT_EQ(page_call(0, {{"id", 1}, {"cmd", "show_danmaku_overlay"}})["value"], nullptr);
    ASSERT_TRUE(m_log.wait_for(event("ContentLoading", 1)));
    const json settings = {{"fontSize", 30}, {"color", "#ffffff"}};
    const json listened = page_call(1, {{"id", 1}, {"cmd", "event.listen"},
                                        {"args", {{"event", "danmaku-settings"}}}});
    ASSERT_TRUE(listened["value"].is_number()) << listened.dump();

    page_call(0, {{"id", 2}, {"cmd", "event.emit"},
                  {"args", {{"event", "danmaku-settings"}, {"payload", settings}}}});
    page_call(0, {{"id", 3}, {"cmd", "event.emit_to"},
                  {"args", {{"target", "main"}, {"event", "danmaku-settings"}, {"payload", 1}}}});
    const json delivered = {{"event", "danmaku-settings"}, {"payload", settings}};
    auto events_of = [this](int view) {
        std::vector<json> events;
        for (const json& message : posted(view))
            if (message.contains("event")) events.push_back(message);
        return events;
    };
    EXPECT_EQ(events_of(1), std::vector<json>{delivered});
    // The control page listens to nothing, so neither the broadcast nor the
    // message aimed at it reaches it.
    EXPECT_EQ(events_of(0), std::vector<json>{});
}

TEST_F(WebViewHost, CallsFromAnotherOriginNeverReachTheCommands) {
    open_main();
    HWND main = window("main");
    int id = 0;
    for (const char* source : {"https://evil.example/", "murra://app.example/index.html",
                               "murra://evil@app/index.html", "about:blank"}) {
        const json answer = page_call(0, {{"id", ++id}, {"cmd", "show_main_window"}}, source);
        EXPECT_EQ(answer["error"], "Command show_main_window not allowed by ACL") << source;
        EXPECT_FALSE(IsWindowVisible(main)) << source;
        EXPECT_EQ(page_call(0, {{"id", ++id}, {"cmd", "app.name"}}, source)["error"],
                  "Command app.name not allowed by ACL")
            << source;
    }
}

TEST_F(WebViewHost, NavigationsFramesAndNewWindowsOffOurOriginAreRefused) {
    open_main();
    struct Case {
        const char* uri;
        bool frame;
        bool cancelled;
    };
    for (const Case& c : {
             Case{"https://example.com/", false, true},
             Case{"http://127.0.0.1:8787/miniprogram-api", false, true},
             Case{"murra://app.example/index.html", false, true},
             Case{"file:///C:/windows/win.ini", false, true},
             Case{"https://example.com/frame", true, true},
             Case{"murra://app/assets/frame.html", true, false},
             Case{"murra://app/index.html", false, false},
         }) {
        ASSERT_TRUE(m_log.send({{"do", "navigate"}, {"view", 0}, {"uri", c.uri}, {"frame", c.frame},
                                {"user", true}}));
        const auto starts = records("event", "NavigationStarting", 0);
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.back()["uri"], c.uri);
        EXPECT_EQ(starts.back()["cancelled"], c.cancelled) << c.uri;
    }
    for (const char* uri : {"https://example.com/", "murra://app/index.html"}) {
        ASSERT_TRUE(m_log.send({{"do", "new_window"}, {"view", 0}, {"uri", uri}}));
        const Record opened = records("event", "NewWindowRequested", 0).back();
        EXPECT_EQ(opened["handled"], true) << uri;
        EXPECT_EQ(opened["newWindowSet"], false) << uri;
    }
    EXPECT_EQ(records("call", "CreateController").size(), 1u);
}

TEST_F(WebViewHost, TheViewFillsItsWindow) {
    open_main();
    HWND main = window("main");
    for (auto [width, height] : {std::pair{700, 650}, {520, 520}, {900, 700}}) {
        SetWindowPos(main, nullptr, 10, 10, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        test::pump_pending();
        RECT client;
        GetClientRect(main, &client);
        EXPECT_EQ(records("call", "put_Bounds", 0).back()["rect"],
                  json::array({0, 0, client.right, client.bottom}));
        EXPECT_EQ(client.right, width);
    }
}

TEST_F(WebViewHost, ADeadPageIsLoadedAgainAndBacksOffWhenItKeepsDying) {
    open_main();
    auto reloads = [this] { return records("call", "Reload", 0).size(); };
    ASSERT_TRUE(m_log.send({{"do", "process_failed"}, {"view", 0}, {"kind", 1}}));
    EXPECT_EQ(reloads(), 1u);  // at once
    ASSERT_TRUE(m_log.send({{"do", "process_failed"}, {"view", 0}, {"kind", 1}}));
    EXPECT_EQ(reloads(), 1u);  // soon after the first: it waits a second
    EXPECT_TRUE(test::pump_until([&] { return reloads() == 2u; }, std::chrono::seconds(5)));

    // A helper process the runtime restarts itself, and a busy page, are left alone.
    for (int kind : {2, 4, 6}) {
        ASSERT_TRUE(m_log.send({{"do", "process_failed"}, {"view", 0}, {"kind", kind}}));
    }
    test::pump_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(reloads(), 2u);
}

TEST_F(WebViewHost, ABrowserThatDiesIsStartedAgainWithTheSameWindows) {
    open_main();
    HWND main = window("main");
    ASSERT_TRUE(m_log.send({{"do", "process_failed"}, {"view", 0}, {"kind", 0}}));
    ASSERT_TRUE(m_log.wait_for(event("ContentLoading", 1)));
    EXPECT_EQ(records("call", "CreateEnvironment").size(), 2u);
    const auto controllers = records("call", "CreateController");
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[1]["parent"], reinterpret_cast<std::uintptr_t>(main));
    EXPECT_EQ(records("call", "Navigate", 1).at(0)["uri"], "murra://app/index.html");
    EXPECT_EQ(records("call", "Close", 0).size(), 1u);
}

}  // namespace
}  // namespace murra
