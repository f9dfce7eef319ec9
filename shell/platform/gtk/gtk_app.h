#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>

#include "../../config.h"
#include "../shell.h"
#include "handles.h"

namespace murra::gtk {

class GtkWindowImpl;

// The GTK application handle: owns the web context and every open window.
// One per process, alive until the process ends; main thread only.
class Backend final : public platform::App {
  public:
    Backend(platform::ShellDescription description, const Configuration& configuration);

    // Opens the display and builds the shared web context.
    Result<> init();
    int run();

    const AppConfig& config() const override { return m_configuration.app; }
    platform::Window* get_window(std::string_view label) override;
    Result<platform::Window*> build_window(const platform::WindowOptions& options) override;
    std::string foreground_window_title() override;
    void deliver(std::string_view label, std::string_view event,
                 std::string_view payload_json) override;
    [[noreturn]] void exit_process(int code) override;

    WebKitWebContext* web_context() const { return m_context.get(); }
    const platform::ShellDescription& description() const { return m_description; }
    // Called when a window is destroyed by other means than the program.
    void forget_window(const std::string& label);

  private:
    platform::ShellDescription m_description;
    const Configuration& m_configuration;
    gobject_ptr<WebKitWebContext> m_context;
    std::map<std::string, std::unique_ptr<GtkWindowImpl>, std::less<>> m_windows;
};

// Registers the application origin's scheme on the context, answering every
// request from the page table.
void register_app_scheme(WebKitWebContext* context, const PageTable& pages);

// True for URIs on the application origin (murra://app, nothing else).
bool is_app_uri(const char* uri);

}  // namespace murra::gtk
