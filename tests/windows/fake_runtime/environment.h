#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "com_object.h"
#include "recorder.h"
#include "window.h"

namespace murra::fake_runtime {

using namespace webview2;

class WebView;

// The error every call on a closed view, or on anything of an environment
// whose browser process is gone, fails with.
inline const HRESULT k_invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// The environment, with the message-only window through which everything it
// does later runs on its thread, and through which tests send commands. One
// object answers for the environment and its extensions 2 and 3, as the
// runtime's does.
class Environment final : public Object<ICoreWebView2Environment3> {
  public:
    // On this thread, which every object of the environment then belongs to.
    static com_ptr<Environment> create(std::shared_ptr<Recorder> recorder);
    ~Environment() override;

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** response) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override;
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
        ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override;
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override;
    // A view for visual hosting: no window of its own, drawn into the
    // host's visual once the host gives one.
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2CompositionController(
        HWND parent,
        ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                                       ICoreWebView2WebResourceRequest**) override;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) override;

    // Runs `task` later from this thread's message loop, one task a message,
    // in order. Tasks still queued when the environment goes are dropped.
    void post(std::function<void()> task);

    const Origin& origin() const { return m_origin; }
    // Its browser process is gone: nothing of it works any more.
    bool dead() const { return m_dead; }
    INT64 next_token() { return m_next_token++; }

    // A view is listed from its creation until it is destroyed.
    void attach(WebView* view) { m_views.push_back(view); }
    void detach(WebView* view) { std::erase(m_views, view); }

  private:
    explicit Environment(std::shared_ptr<Recorder> recorder);
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM) noexcept;
    void run_next_task();
    void* find_interface(REFIID iid) override;
    void unknown_interface(REFIID iid) override;
    // Both ways of making a controller: the record, and the view once posted.
    template <class Handler>
    HRESULT create_controller(const char* name, HWND parent, Handler* handler, bool composition);

    // commands.cpp: a test's command, already on this thread.
    bool run_command(std::string_view text);
    bool run_command(const nlohmann::json& command);
    WebView* find_view(int number) const;
    void record_views() const;
    void browser_exited();

    Origin m_origin;
    unique_window m_window;
    std::deque<std::function<void()>> m_tasks;
    std::vector<WebView*> m_views;
    INT64 m_next_token = 1;
    bool m_dead = false;
};

}  // namespace murra::fake_runtime
