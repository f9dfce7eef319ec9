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

}  // namespace murra::test
