#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "environment.h"

namespace murra::fake_runtime {

// The handlers of one event, each holding a reference while registered.
template <class Handler>
class Handlers {
  public:
    void add(INT64 token, Handler* handler) {
        m_entries.emplace_back(token, com_ptr<Handler>::ref(handler));
    }
    bool remove(INT64 token) {
        return std::erase_if(m_entries,
                             [token](const auto& entry) { return entry.first == token; }) > 0;
    }
    void clear() { m_entries.clear(); }
    std::size_t size() const { return m_entries.size(); }

    // Each handler once, in the order they were added. Over a copy: a
    // handler may add or remove handlers, or close the view, while it runs.
    template <class Args>
    void raise(ICoreWebView2* sender, Args* args) const {
        const auto entries = m_entries;
        for (const auto& entry : entries)
            entry.second->Invoke(sender, args);
    }

  private:
    std::vector<std::pair<INT64, com_ptr<Handler>>> m_entries;
};

// Where and how the controller shows the view.
struct Placement {
    HWND parent = nullptr;
    RECT bounds{};
    bool visible = true;
    COREWEBVIEW2_COLOR background{255, 255, 255, 255};
    double zoom = 1.0;
    double scale = 1.0;  // the rasterization scale
    bool detect_scale = true;
    COREWEBVIEW2_BOUNDS_MODE bounds_mode{};  // raw pixels
    com_ptr<IUnknown> root_visual;           // visual hosting only
};

// One web view: its ICoreWebView2, and the state its controller and settings
// objects show. The controller holds it; the environment lists it.
class WebView final : public Object<ICoreWebView2> {
  public:
    // A windowed view has a child window of the parent; a visually hosted
    // one has none.
    WebView(com_ptr<Environment> environment, int number, HWND parent,
            COREWEBVIEW2_COLOR background, bool windowed);
    ~WebView() override;

    // Implemented (webview.cpp, navigation.cpp)
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE Reload() override;
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;

    // Not expected from the host: recorded, and E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
        return not_implemented("NavigateToString");
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                                EventRegistrationToken*) override {
        return not_implemented("add_SourceChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
        return not_implemented("remove_SourceChanged");
    }
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                                 EventRegistrationToken*) override {
        return not_implemented("add_HistoryChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
        return not_implemented("remove_HistoryChanged");
    }
    HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
        return not_implemented("add_FrameNavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
        return not_implemented("remove_FrameNavigationCompleted");
    }
    HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                      EventRegistrationToken*) override {
        return not_implemented("add_ScriptDialogOpening");
    }
    HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
        return not_implemented("remove_ScriptDialogOpening");
    }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                      EventRegistrationToken*) override {
        return not_implemented("add_PermissionRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
        return not_implemented("remove_PermissionRequested");
    }
    HRESULT STDMETHODCALLTYPE
    CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                   ICoreWebView2CapturePreviewCompletedHandler*) override {
        return not_implemented("CapturePreview");
    }
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
        return not_implemented("CallDevToolsProtocolMethod");
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override {
        return not_implemented("get_BrowserProcessId");
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL*) override {
        return not_implemented("get_CanGoBack");
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL*) override {
        return not_implemented("get_CanGoForward");
    }
    HRESULT STDMETHODCALLTYPE GoBack() override { return not_implemented("GoBack"); }
    HRESULT STDMETHODCALLTYPE GoForward() override { return not_implemented("GoForward"); }
    HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
        LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
        return not_implemented("GetDevToolsProtocolEventReceiver");
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return not_implemented("Stop"); }
    HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
        ICoreWebView2DocumentTitleChangedEventHandler*, EventRegistrationToken*) override {
        return not_implemented("add_DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
        return not_implemented("remove_DocumentTitleChanged");
    }
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override {
        return not_implemented("get_DocumentTitle");
    }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
        return not_implemented("AddHostObjectToScript");
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
        return not_implemented("RemoveHostObjectFromScript");
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        return not_implemented("OpenDevToolsWindow");
    }
    HRESULT STDMETHODCALLTYPE
    add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                         EventRegistrationToken*) override {
        return not_implemented("add_ContainsFullScreenElementChanged");
    }
    HRESULT STDMETHODCALLTYPE
    remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
        return not_implemented("remove_ContainsFullScreenElementChanged");
    }
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL*) override {
        return not_implemented("get_ContainsFullScreenElement");
    }
    HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
        ICoreWebView2WindowCloseRequestedEventHandler*, EventRegistrationToken*) override {
        return not_implemented("add_WindowCloseRequested");
    }
    HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
        return not_implemented("remove_WindowCloseRequested");
    }

    const Origin& origin() const { return m_origin; }
    int number() const { return *m_origin.view; }
    // Neither closed nor left without its browser process.
    bool usable() const { return !m_closed && !m_environment->dead(); }
    // Writes `record` with "hr": k_invalid_state instead of running `call`
    // once the view is not usable.
    HRESULT guarded(nlohmann::json record, const std::function<HRESULT()>& call);

    Placement& placement() { return m_placement; }
    HWND window() const { return m_window.get(); }
    // Moves and shows the view's window as the placement says.
    void place();
    std::map<std::string, bool>& settings() { return m_settings; }
    const std::wstring& source() const { return m_source; }
    // Lets go of every handler, filter and window, as the real Close does.
    void close();
    // The browser process is gone, and its windows with it.
    void lose_browser() {
        m_window.reset();
        m_placement.root_visual.reset();
    }
    nlohmann::json state() const;

    // Events a page or the browser raises, from a test's command (navigation.cpp).
    void page_navigates(const std::wstring& uri, bool frame, bool user);
    void receive_web_message(const std::wstring& source, const std::wstring& json);
    void request_new_window(const std::wstring& uri);
    // `then` (may be empty) learns whether a document would load: a filter
    // matched and the response's status is 200..399, or no filter matched.
    void request_resource(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                          std::function<void(bool loaded)> then);
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  private:
    template <class Handler>
    HRESULT add(const char* name, Handlers<Handler>& handlers, Handler* handler,
                EventRegistrationToken* token);
    template <class Handler>
    HRESULT remove(const char* name, Handlers<Handler>& handlers, EventRegistrationToken token);
    HRESULT not_implemented(const char* name) {
        return m_origin.not_implemented("CoreWebView2", name);
    }
    void unknown_interface(REFIID iid) override;

    // navigation.cpp
    void post_navigation(std::wstring uri);
    void navigate_now(const std::wstring& uri, bool user);
    bool navigation_starting(const std::wstring& uri, bool frame, bool user, UINT64 id);
    void commit(const std::wstring& uri, UINT64 id, bool loaded);
    void navigation_completed(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    bool filter_matches(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;

    com_ptr<Environment> m_environment;
    Origin m_origin;
    unique_window m_window;
    Placement m_placement;
    std::map<std::string, bool> m_settings;
    bool m_closed = false;
    std::wstring m_source = L"about:blank";
    UINT64 m_last_navigation = 0;
    int m_last_script = 0;
    std::map<std::wstring, std::wstring> m_scripts;
    std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> m_filters;

    Handlers<ICoreWebView2NavigationStartingEventHandler> m_navigation_starting;
    Handlers<ICoreWebView2NavigationStartingEventHandler> m_frame_navigation_starting;
    Handlers<ICoreWebView2ContentLoadingEventHandler> m_content_loading;
    Handlers<ICoreWebView2NavigationCompletedEventHandler> m_navigation_completed;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> m_web_message_received;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> m_new_window_requested;
    Handlers<ICoreWebView2ProcessFailedEventHandler> m_process_failed;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> m_web_resource_requested;
};

}  // namespace murra::fake_runtime
