#include "host_fixture.h"

#include <fstream>

#include "desktop.h"
#include "log.h"
#include "win32_window.h"
#include "window_set.h"

namespace murra::test {

std::string base64_decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string::npos) continue;  // padding
        bits = (bits << 6) | static_cast<unsigned>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

void WebViewHost::SetUp() {
    auto installed = fake::InstalledRuntime::install(fake::fresh_folder(L"host"), L"120.0.2210.91",
                                                     fake::RegistryLocation::user);
    ASSERT_TRUE(installed) << installed.error();
    m_runtime.emplace(std::move(*installed));
    m_log.use_in_this_process();
    start(program_configuration());
}

void WebViewHost::TearDown() {
    m_backend.reset();
    pump_pending();
    m_runtime.reset();
}

void WebViewHost::start(const Configuration& configuration) {
    // As the program wires it (app.cpp), around a bridge of the test's own.
    platform::ShellDescription description;
    description.on_second_start = [](platform::App&, const std::vector<std::string>&,
                                     std::string_view) {};
    description.on_call = [this](platform::App& app, const platform::PageCall& call) {
        return m_bridge.handle_call(app, call);
    };
    description.on_page_committed = [this](platform::App&, std::string_view label) {
        m_bridge.page_committed(label);
    };
    description.on_hotkey = [this](platform::App&, platform::HotkeyAction action) {
        m_hotkeys_pressed.push_back(action);
    };
    description.on_monitors_changed = [this](platform::App&) { ++m_monitor_changes; };
    description.setup = [](platform::App&) {};
    m_backend = std::make_unique<win32::Backend>(std::move(description), configuration);
    auto ready = m_backend->init();
    ASSERT_TRUE(ready) << ready.error().message;
}

void WebViewHost::open_main() {
    auto main = ensure_main_window(*m_backend);
    ASSERT_TRUE(main) << main.error().message;
    ASSERT_TRUE(m_log.wait_for(fake::event("ContentLoading", 0))) << "the control page never loaded";
}

std::vector<nlohmann::json> WebViewHost::posted(int view) const {
    std::vector<nlohmann::json> messages;
    for (const fake::Record& record : m_log.matching(fake::call("PostWebMessageAsJson", view)))
        messages.push_back(nlohmann::json::parse(record["json"].get<std::string>()));
    return messages;
}

nlohmann::json WebViewHost::page_call(int view, const nlohmann::json& message,
                                      const std::string& source) {
    nlohmann::json command{{"do", "web_message"}, {"view", view}, {"json", message.dump()}};
    if (!source.empty()) command["source"] = source;
    EXPECT_TRUE(m_log.send(command));
    const nlohmann::json id = message.value("id", nlohmann::json());
    nlohmann::json answer;
    pump_until([&] {
        for (const nlohmann::json& reply : posted(view)) {
            if (reply.contains("id") && reply["id"] == id) answer = reply;
        }
        return !answer.is_null();
    });
    return answer;
}

std::vector<fake::Record> WebViewHost::records(const std::string& kind, const std::string& name,
                                               int view) const {
    if (kind == "event") return m_log.matching(fake::event(name, view));
    if (kind == "completed") return m_log.matching(fake::completed(name, view));
    return m_log.matching(fake::call(name, view));
}

void CompositionHost::SetUp() {
    ASSERT_NE(fake::load_fake_dcomp(), nullptr) << "no fake DirectComposition";
    WebViewHost::SetUp();
    SetEnvironmentVariableW(L"MURRA_FAKE_DCOMP_LOG", m_log.path().c_str());
}

void CompositionHost::TearDown() {
    WebViewHost::TearDown();
    SetEnvironmentVariableW(L"MURRA_FAKE_DCOMP_LOG", nullptr);
}

int CompositionHost::show_overlay() {
    open_main();
    const nlohmann::json answer =
        page_call(0, {{"id", "overlay"}, {"cmd", "show_danmaku_overlay"}});
    EXPECT_EQ(answer, (nlohmann::json{{"id", "overlay"}, {"value", nullptr}}));
    const auto created = m_log.wait_for(fake::call("CreateCompositionController"));
    if (!created) {
        ADD_FAILURE() << "the overlay's view was not made for visual hosting";
        return -1;
    }
    const int view = (*created)["view"];
    EXPECT_TRUE(m_log.wait_for(fake::event("ContentLoading", view))) << "no overlay page";
    return view;
}

std::size_t CompositionHost::index_of(const std::vector<fake::Record>& records,
                                      const fake::Match& match, std::size_t from) {
    for (std::size_t i = from; i < records.size(); ++i)
        if (match(records[i])) return i;
    return records.size();
}

std::vector<std::string> program_log_lines() {
    std::vector<std::string> lines;
    const auto path = log_file_path();
    if (!path) return lines;
    std::ifstream in(*path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

HWND WebViewHost::window(std::string_view label) {
    auto* found = static_cast<win32::Win32Window*>(m_backend->get_window(label));
    return found != nullptr ? found->handle() : nullptr;
}

}  // namespace murra::test
