// The Windows half of the browser source's end-to-end check, which
// browser_source_chromium.test.js drives from the build machine: murra-danmaku.exe
// against the fake runtime, its control page played through the fake as the
// real page calls the program, while Chromium loads the source's URL through
// Wine's sockets (the build machine's own). This side turns the source on,
// hands the URL over, waits for the page to connect, broadcasts settings and
// a line; when told, it quits the program and starts it again with the same
// port and link, and broadcasts again once the page has reconnected by
// itself; it ends the program once the page has gone.
//
// The handshake is one file, browser-source.json, in the folder that
// MURRA_BROWSER_SOURCE_HANDOVER names; without it the test is skipped.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <filesystem>
#include <fstream>

#include "desktop.h"
#include "fake_runtime_client.h"
#include "installer_support.h"
#include "win32_loopback.h"

namespace murra {
namespace {

namespace fake = test::fake_runtime;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A port nothing listens on right now, as the system hands one out.
std::uint16_t free_port() {
    EXPECT_TRUE(win32::start_winsock());
    win32::unique_socket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The control page, as the fake runtime lets a test play it: each call is a
// web message on view 0, and its answer what the host posted back for its id.
class ControlPage {
  public:
    explicit ControlPage(const fake::RuntimeLog& log) : m_log(log) {}

    json call(const std::string& command, const json& args = json::object()) {
        const int id = ++m_last_id;
        const json message{{"id", id}, {"cmd", command}, {"args", args}};
        EXPECT_TRUE(m_log.send({{"do", "web_message"}, {"view", 0}, {"json", message.dump()}}));
        auto posted = m_log.wait_for([id](const fake::Record& record) {
            if (record.value("call", "") != "PostWebMessageAsJson" || record["view"] != 0) {
                return false;
            }
            const json answer = json::parse(record["json"].get<std::string>(), nullptr, false);
            return answer.is_object() && answer.value("id", 0) == id;
        });
        if (!posted) {
            ADD_FAILURE() << command << " was never answered";
            return nullptr;
        }
        const json answer = json::parse((*posted)["json"].get<std::string>());
        EXPECT_FALSE(answer.contains("error")) << command << ": " << answer["error"];
        return answer.value("value", json());
    }

    // A broadcast, as the page's emit makes one.
    void emit(const std::string& event, const json& payload) {
        call("event.emit", {{"event", event}, {"payload", payload}});
    }

    // Asks for the source's state until `done` holds; false on timeout.
    bool sources_until(const std::function<bool(int)>& done, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const json state = call("get_browser_source");
            if (state.is_object() && done(state.value("sources", -1))) return true;
            test::pump_until([] { return false; }, 100ms);
        }
        return false;
    }

  private:
    const fake::RuntimeLog& m_log;
    int m_last_id = 0;
};

// The program under the fake runtime, its control page to play, and its log.
struct ProgramRun {
    std::unique_ptr<fake::RuntimeLog> log = std::make_unique<fake::RuntimeLog>();
    std::unique_ptr<test::JobProcess> program;
    std::unique_ptr<ControlPage> page;

    void start() {
        log->use_in_this_process();  // the program inherits it
        program = std::make_unique<test::JobProcess>(
            L"\"" + test::executable_folder() + L"murra-danmaku.exe\"", test::executable_folder());
        ASSERT_TRUE(program->started());
        ASSERT_TRUE(log->wait_for(fake::event("ContentLoading", 0)));
        page = std::make_unique<ControlPage>(*log);
    }

    void quit() {
        log->send({{"do", "web_message"},
                   {"view", 0},
                   {"json", json{{"id", 9999}, {"cmd", "exit_app"}}.dump()}},
                  2s);
        EXPECT_EQ(program->wait(), 0u);
    }
};

// What the control page does when the source is on and the member is in a
// voice channel: the record's port and link (none at first: the program
// makes one), and the overlay shown. A port the last run held may take a
// while to be free again; the page asks again, as its own retry does.
json turn_on(ControlPage& page, std::uint16_t port, const json& token) {
    json state;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    do {
        state = page.call("set_browser_source", {{"enabled", true}, {"port", port}, {"token", token}});
        if (state.value("listening", false)) break;
        test::pump_until([] { return false; }, 1s);
    } while (std::chrono::steady_clock::now() < deadline);
    page.call("show_danmaku_overlay");
    return state;
}

bool wait_for_file(const fs::path& file, std::chrono::seconds timeout) {
    return test::pump_until([&] { return fs::exists(file); }, timeout);
}

TEST(BrowserSourceInChromium, TheProgramServesTheOverlayAndStreamsItsLines) {
    wchar_t folder[MAX_PATH] = L"";
    if (GetEnvironmentVariableW(L"MURRA_BROWSER_SOURCE_HANDOVER", folder, MAX_PATH) == 0) {
        GTEST_SKIP() << "run by tests/windows/browser_source_chromium.test.js";
    }
    auto runtime = fake::InstalledRuntime::install(fake::fresh_folder(L"browser-source"),
                                                   L"120.0.2210.91", fake::RegistryLocation::user);
    ASSERT_TRUE(runtime) << runtime.error();
    // Wine starts its desktop process for the session's first window. Had
    // the program made that window, the desktop process would be in its job
    // and the wait for the program's end would never end.
    ASSERT_NE(GetDesktopWindow(), nullptr);

    ProgramRun first;
    ASSERT_NO_FATAL_FAILURE(first.start());
    const std::uint16_t port = free_port();
    const json state = turn_on(*first.page, port, nullptr);
    ASSERT_EQ(state["listening"], true) << state.dump();
    ASSERT_TRUE(state["url"].is_string()) << state.dump();

    const json settings{{"fontSize", 48}, {"color", "#00ff00"}, {"userToken", ""}};
    const json line{{"content", "浏览器源 line over Wine"}, {"authorName", "测试"}};
    const json later_settings{{"fontSize", 40}, {"color", "#ff00ff"}, {"userToken", ""}};
    const json later_line{{"content", "after the restart"}, {"authorName", "测试"}};
    {
        const fs::path handover = fs::path(folder) / L"browser-source.json";
        std::ofstream(fs::path(handover).replace_extension(L".part"), std::ios::binary)
            << json{{"url", state["url"]},   {"settings", settings},
                    {"line", line},          {"laterSettings", later_settings},
                    {"laterLine", later_line}}
                   .dump();
        fs::rename(fs::path(handover).replace_extension(L".part"), handover);
    }

    // Chromium's page connects to the event stream; then the control page
    // broadcasts, as when the user saves settings and chat arrives.
    ASSERT_TRUE(first.page->sources_until([](int sources) { return sources >= 1; }, 30s))
        << "the page never connected";
    first.page->emit("danmaku-settings", settings);
    first.page->emit("danmaku-message", line);

    // Once the page has drawn it, the program quits and starts again with
    // the record's port and link; the page, left as it is, reconnects.
    ASSERT_TRUE(wait_for_file(fs::path(folder) / L"restart", 60s)) << "no word to restart";
    first.quit();
    ProgramRun second;
    ASSERT_NO_FATAL_FAILURE(second.start());
    const json again = turn_on(*second.page, port, state["token"]);
    ASSERT_EQ(again["url"], state["url"]) << again.dump();
    ASSERT_TRUE(second.page->sources_until([](int sources) { return sources >= 1; }, 60s))
        << "the page never came back";
    second.page->emit("danmaku-settings", later_settings);
    second.page->emit("danmaku-message", later_line);

    // The build machine's side closes the browser once it has looked.
    EXPECT_TRUE(second.page->sources_until([](int sources) { return sources == 0; }, 30s))
        << "the page never went";
    second.quit();
}

}  // namespace
}  // namespace murra
