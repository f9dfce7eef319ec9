// murra-danmaku.exe itself, started as a user starts it: without a runtime
// it says so and ends having made nothing; with one it builds its windows
// and tray icon, serves its pages and answers them.

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "desktop.h"
#include "fake_runtime_client.h"
#include "installer_support.h"
#include "win32_loader.h"

namespace murra {
namespace {

namespace fake = test::fake_runtime;
namespace fs = std::filesystem;
using nlohmann::json;

std::wstring program_command() {
    return L"\"" + test::executable_folder() + L"murra-danmaku.exe\"";
}

std::wstring data_folder() {
    return test::known_folder(FOLDERID_LocalAppData) + L"\\app.murra.danmaku";
}

std::wstring class_of(HWND window) {
    wchar_t name[64] = L"";
    GetClassNameW(window, name, 64);
    return name;
}

// Every top-level window of a process, shown or not, but the input method's.
std::vector<HWND> windows_of(DWORD process) {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{process, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* search = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == search->process && class_of(window) != L"IME") {
                search->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND window_titled(DWORD process, const std::wstring& title) {
    for (HWND window : windows_of(process))
        if (test::window_text(window) == title) return window;
    return nullptr;
}

std::wstring static_texts(HWND dialog) {
    std::wstring texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            if (class_of(child) == L"Static") *reinterpret_cast<std::wstring*>(data) += test::window_text(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The icon Wine's own tray shows, when the display has no tray of its own.
bool tray_icon_shown() {
    HWND tray = FindWindowW(L"__winex11_standalone_tray", nullptr);
    HWND icon = tray ? FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr) : nullptr;
    return icon != nullptr && IsWindowVisible(icon);
}

// The program's log file, line by line, without their time stamps.
std::vector<std::string> log_lines() {
    std::ifstream in(fs::path(data_folder()) / L"logs" / L"murra-danmaku.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    return std::ranges::any_of(
        lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// What the program's control page posts through its bridge.
json page_message(int id, const char* command) {
    return {{"do", "web_message"}, {"view", 0}, {"json", json{{"id", id}, {"cmd", command}}.dump()}};
}

TEST(Program, WithoutARuntimeItSaysSoAndEndsHavingMadeNothing) {
    ASSERT_FALSE(win32::find_webview_runtime().runtime) << "a runtime is registered here";
    std::error_code ignored;
    fs::remove_all(data_folder(), ignored);

    test::JobProcess program(program_command(), test::executable_folder());
    ASSERT_TRUE(program.started());
    HWND box = test::wait_for_window(program.id(),
                                     [](HWND window) { return class_of(window) == L"#32770"; });
    ASSERT_NE(box, nullptr) << "no message";
    const std::wstring text = static_texts(box);
    for (const wchar_t* part : {L"Microsoft Edge WebView2", L"运行时", L"MURRA Danmaku needs",
                                win32::k_runtime_download_page}) {
        EXPECT_NE(text.find(part), std::wstring::npos) << "the message lacks a part";
    }
    EXPECT_EQ(windows_of(program.id()), std::vector<HWND>{box}) << "it made a window";
    EXPECT_FALSE(tray_icon_shown());

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.wait(), 101u);
    EXPECT_FALSE(fs::exists(data_folder())) << "it made its data or log folder";
}

TEST(Program, ARuntimeThatFailsToStartIsToldAndLogged) {
    auto runtime = fake::InstalledRuntime::install(fake::fresh_folder(L"failing"), L"120.0.2210.91",
                                                   fake::RegistryLocation::user);
    ASSERT_TRUE(runtime) << runtime.error();
    std::error_code ignored;
    fs::remove_all(data_folder(), ignored);
    fake::RuntimeLog log;
    log.use_in_this_process();
    SetEnvironmentVariableW(L"MURRA_FAKE_RUNTIME_FAIL", L"0x80070005");
    test::JobProcess program(program_command(), test::executable_folder());
    SetEnvironmentVariableW(L"MURRA_FAKE_RUNTIME_FAIL", nullptr);
    ASSERT_TRUE(program.started());
    HWND box = test::wait_for_window(program.id(),
                                     [](HWND window) { return class_of(window) == L"#32770"; });
    ASSERT_NE(box, nullptr) << "no message";
    EXPECT_NE(static_texts(box).find(L"0x80070005"), std::wstring::npos);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(program.wait(), 101u);

    const std::vector<std::string> lines = log_lines();
    ASSERT_FALSE(lines.empty()) << "no log file";
    EXPECT_TRUE(has_line(lines, "murra: MURRA Danmaku 0.1.3 on Windows"));
    EXPECT_TRUE(has_line(lines, "murra: using WebView2 Runtime, per user 120.0.2210.91"));
    EXPECT_TRUE(has_line(lines, "murra: the web view runtime did not start (error 0x80070005)"));
}

TEST(Program, WithTheRuntimeItBuildsItsWindowsAndTrayAndServesItsPages) {
    auto runtime = fake::InstalledRuntime::install(fake::fresh_folder(L"program"), L"120.0.2210.91",
                                                   fake::RegistryLocation::user);
    ASSERT_TRUE(runtime) << runtime.error();
    std::error_code ignored;
    fs::remove_all(fs::path(data_folder()) / L"logs", ignored);
    fake::RuntimeLog log;
    log.use_in_this_process();  // the program inherits it

    test::JobProcess program(program_command(), test::executable_folder());
    ASSERT_TRUE(program.started());
    auto served = log.wait_for([](const fake::Record& record) {
        return record.value("event", "") == "WebResourceRequested" &&
               record["uri"] == "murra://app/index.html";
    });
    ASSERT_TRUE(served) << "the control page was never asked for";
    EXPECT_EQ((*served)["response"]["status"], 200);
    EXPECT_EQ((*served)["response"]["headers"], "Content-Type: text/html");
    ASSERT_TRUE(log.wait_for(fake::event("ContentLoading", 0)));

    HWND main = window_titled(program.id(), L"MURRA Danmaku");
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(IsWindowVisible(main)) << "shown before its page asked";
    EXPECT_TRUE(test::pump_until(tray_icon_shown)) << "no tray icon";

    // What the control page does when it starts, and when chat arrives.
    ASSERT_TRUE(log.send(page_message(1, "show_main_window")));
    EXPECT_TRUE(test::pump_until([main] { return IsWindowVisible(main) != FALSE; }));
    ASSERT_TRUE(log.send(page_message(2, "show_danmaku_overlay")));
    ASSERT_TRUE(log.wait_for(fake::event("ContentLoading", 1)));
    EXPECT_EQ(log.matching(fake::call("Navigate", 1)).at(0)["uri"], "murra://app/danmaku.html");
    HWND overlay = window_titled(program.id(), L"MURRA Danmaku Overlay");
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(IsWindowVisible(overlay));
    const LONG_PTR style = GetWindowLongPtrW(overlay, GWL_EXSTYLE);
    for (LONG_PTR bit : std::initializer_list<LONG_PTR>{WS_EX_LAYERED, WS_EX_TRANSPARENT,
                                                        WS_EX_TOPMOST, WS_EX_TOOLWINDOW,
                                                        WS_EX_NOACTIVATE}) {
        EXPECT_TRUE(style & bit) << std::hex << bit;
    }

    // A second start hands over to this one, which shows its window again.
    ASSERT_TRUE(log.send(page_message(3, "hide_main_window")));
    ASSERT_TRUE(test::pump_until([main] { return !IsWindowVisible(main); }));
    test::JobProcess second(program_command(), test::executable_folder());
    EXPECT_EQ(second.wait(), 0u);
    EXPECT_TRUE(test::pump_until([main] { return IsWindowVisible(main) != FALSE; }));
    EXPECT_EQ(log.matching(fake::call("CreateEnvironment")).size(), 1u);

    // The program ends inside the call, so the fake never says it ran it.
    log.send(page_message(4, "exit_app"), std::chrono::seconds(2));
    EXPECT_EQ(program.wait(), 0u);

    // What a user would send: the runtime, the scale, and how the overlay
    // is shown (Wine's DirectComposition makes no device).
    const std::vector<std::string> lines = log_lines();
    for (const char* part : {"murra: MURRA Danmaku 0.1.3 on Windows", "murra: DPI awareness ",
                             "murra: using WebView2 Runtime, per user 120.0.2210.91",
                             "murra: web view runtime 120.0.2210.91 started",
                             "its page is shown in a windowed web view instead",
                             "murra: danmaku: window styles "}) {
        EXPECT_TRUE(has_line(lines, part)) << part;
    }
}

TEST(Program, TheLoaderLibraryBesideItComesBeforeTheInstalledRuntime) {
    auto runtime = fake::InstalledRuntime::install(fake::fresh_folder(L"installed"),
                                                   L"120.0.2210.91", fake::RegistryLocation::user);
    ASSERT_TRUE(runtime) << runtime.error();
    const std::wstring folder = fake::fresh_folder(L"beside");
    ASSERT_TRUE(CopyFileW((test::executable_folder() + L"murra-danmaku.exe").c_str(),
                          (folder + L"\\murra-danmaku.exe").c_str(), FALSE));
    auto loader = fake::PlacedLoader::place(folder);
    ASSERT_TRUE(loader) << loader.error();
    fake::RuntimeLog log;
    log.use_in_this_process();

    test::JobProcess program(L"\"" + folder + L"\\murra-danmaku.exe\"", folder);
    ASSERT_TRUE(log.wait_for(fake::event("ContentLoading", 0)));
    const auto created = log.matching(fake::call("CreateEnvironment"));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["entry"], "loader");
    EXPECT_TRUE(created[0]["browserExecutableFolder"].is_null());
    log.send(page_message(1, "exit_app"), std::chrono::seconds(2));
    EXPECT_EQ(program.wait(), 0u);
}

}  // namespace
}  // namespace murra
