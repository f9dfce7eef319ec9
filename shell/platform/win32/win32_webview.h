#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "../../reload_backoff.h"
#include "com.h"

namespace murra::win32 {

class Backend;
class Composition;
class WebViewEnvironment;

// The Edge web view inside one host window: made as soon as the shared
// environment exists, navigated to the window's page, refused every other
// origin, and bridged to the core both ways. A view whose page or browser
// dies is made to load again. Given a composition, the view is visually
// hosted: it draws into the composition's visual at its monitor's scale and
// is never handed any input. Main thread only; callbacks that arrive after
// the view is gone do nothing.
class WebView : public std::enable_shared_from_this<WebView> {
  public:
    WebView(Backend& backend, HWND host, std::string label, std::string page, bool transparent,
            std::unique_ptr<Composition> composition = nullptr);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Asks the environment for the view; everything else waits for it.
    void start();
    // The host's client area changed, or the scale of its monitor.
    void fit();
    // Shown views run at full speed; hidden ones may be slowed by the runtime.
    void set_visible(bool visible);
    void focus();
    void host_moved();
    // Hands an event to the page once its document has committed; dropped
    // before that, as on every platform.
    void deliver(std::string_view event, std::string_view payload_json);
    // The host window is going: the view is closed for good.
    void close();
    // The host's reload timer fired.
    void reload_due();

    // The timer id the host window forwards to reload_due.
    static constexpr UINT_PTR k_reload_timer = 0x4d52;

  private:
    void attach(webview2::ICoreWebView2Environment* environment);
    bool create_composition_controller(webview2::ICoreWebView2Environment* environment);
    HRESULT composition_controller_created(
        HRESULT result, webview2::ICoreWebView2CompositionController* controller);
    HRESULT controller_created(HRESULT result, webview2::ICoreWebView2Controller* controller);
    void attach_visual();
    void fit_scale();
    void subscribe();
    void navigate();
    HRESULT on_navigation_starting(webview2::ICoreWebView2NavigationStartingEventArgs* args,
                                   bool frame);
    HRESULT on_new_window(webview2::ICoreWebView2NewWindowRequestedEventArgs* args);
    HRESULT on_content_loading();
    HRESULT on_web_message(webview2::ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource_requested(webview2::ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_process_failed(webview2::ICoreWebView2ProcessFailedEventArgs* args);
    void post_json(const std::string& json);
    void drop_view();

    Backend& m_backend;
    HWND m_host;
    std::string m_label;
    std::string m_page;
    bool m_transparent;
    com_ptr<webview2::ICoreWebView2Environment> m_environment;
    com_ptr<webview2::ICoreWebView2Controller> m_controller;
    // Visual hosting: the tree the view draws into, and the same runtime
    // object as m_controller through its composition interface.
    std::unique_ptr<Composition> m_composition;
    com_ptr<webview2::ICoreWebView2CompositionController> m_composition_controller;
    UINT m_applied_dpi = 0;
    com_ptr<webview2::ICoreWebView2> m_view;
    bool m_visible = false;
    bool m_committed = false;
    bool m_closed = false;
    bool m_reload_pending = false;
    // A browser that died takes the view with it: the reload makes a new one.
    bool m_recreate = false;
    ReloadBackoff m_reload_backoff;
};

}  // namespace murra::win32
