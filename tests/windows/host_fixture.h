#pragma once

// The web view host as the program runs it (a real backend, the core's
// bridge and window set) against the fake runtime, installed per user.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge.h"
#include "config.h"
#include "fake_runtime_client.h"
#include "win32_app.h"

namespace murra::test {

namespace fake = fake_runtime;

// Base64 as the fake records bodies.
std::string base64_decode(const std::string& text);

class WebViewHost : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A backend on `configuration`, initialised as the program's is.
    void start(const Configuration& configuration);
    // Builds the control window as the start-up hook does; waits for its page.
    void open_main();
    // What the page of `view` posts through the bridge shim; gives the answer
    // the host posted back to that view for the message's id.
    nlohmann::json page_call(int view, const nlohmann::json& message,
                             const std::string& source = "");
    // Every message the host posted to the page of `view`, parsed.
    std::vector<nlohmann::json> posted(int view) const;
    std::vector<fake::Record> records(const std::string& kind, const std::string& name,
                                      int view = -1) const;
    HWND window(std::string_view label);

    std::optional<fake::InstalledRuntime> m_runtime;
    fake::RuntimeLog m_log;
    Bridge m_bridge;
    std::unique_ptr<win32::Backend> m_backend;
    // What the platform reported through the shell description.
    std::vector<platform::HotkeyAction> m_hotkeys_pressed;
    int m_monitor_changes = 0;
};

// The host as above, with the fake DirectComposition in this process (as
// the real one where the overlay is visually hosted), recording into the
// runtime's log, so that both make one timeline. The process keeps the one
// device it made, so a suite of these runs in a process of its own.
class CompositionHost : public WebViewHost {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The control window, then the overlay as the control page asks for it;
    // waits for the overlay's page. Gives the overlay's view number.
    int show_overlay();
    // Index of the first record at or after `from` that `match` takes, or
    // the number of records.
    static std::size_t index_of(const std::vector<fake::Record>& records, const fake::Match& match,
                                std::size_t from = 0);
};

// The lines of the program's log file so far.
std::vector<std::string> program_log_lines();

}  // namespace murra::test
