#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com.h"
#include "win32_loader.h"

namespace murra::win32 {

// What the shell asks of the browser when it starts: its page origin as a
// registered scheme, and timers and frames that keep running in a window
// that never has the focus.
struct EnvironmentSettings {
    std::wstring additional_browser_arguments;
    std::wstring scheme;          // "murra"
    std::wstring allowed_origin;  // "murra://app"
};

EnvironmentSettings program_environment_settings();

// The options object handed to the runtime, implementing every options
// interface the shell sets (the runtime queries each one by itself).
com_ptr<webview2::ICoreWebView2EnvironmentOptions> make_environment_options(
    const EnvironmentSettings& settings);

// %LOCALAPPDATA%\<identifier>, or empty when the user's local application
// data folder is unknown. Creates nothing.
std::wstring program_data_folder(const std::string& identifier);
// Its "webview" folder, or empty. Creates nothing.
std::wstring web_view_data_folder(const std::string& identifier);

// The one web view environment of the process: both windows share its
// browser process and page storage. Main thread only.
class WebViewEnvironment : public std::enable_shared_from_this<WebViewEnvironment> {
  public:
    using Ready = std::function<void(webview2::ICoreWebView2Environment*)>;
    // Runs when the environment cannot be made, with the runtime's error.
    using Failed = std::function<void(HRESULT)>;

    WebViewEnvironment(WebViewRuntime runtime, std::wstring data_folder, Failed failed);

    // Calls `ready` with the environment as soon as it exists: at once if it
    // does, otherwise once it has been made (the first call starts that).
    void when_ready(Ready ready);
    // The browser process is gone, and with it every view made from this
    // environment; the next when_ready makes a new one.
    void browser_exited(webview2::ICoreWebView2Environment* environment);

  private:
    void create();
    HRESULT created(HRESULT result, webview2::ICoreWebView2Environment* environment);

    WebViewRuntime m_runtime;
    std::wstring m_data_folder;
    Failed m_failed;
    com_ptr<webview2::ICoreWebView2Environment> m_environment;
    bool m_creating = false;
    std::vector<Ready> m_waiting;
};

}  // namespace murra::win32
