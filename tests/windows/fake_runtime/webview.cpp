#include "webview.h"

#include "module.h"
#include "settings.h"
#include "text.h"

namespace murra::fake_runtime {

WebView::WebView(com_ptr<Environment> environment, int number, HWND parent,
                 COREWEBVIEW2_COLOR background, bool windowed)
    : m_environment(std::move(environment)), m_origin{m_environment->origin().recorder, number} {
    m_placement.parent = parent;
    m_placement.background = background;
    for (const char* name :
         {"IsScriptEnabled", "IsWebMessageEnabled", "AreDefaultScriptDialogsEnabled",
          "IsStatusBarEnabled", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled",
          "AreHostObjectsAllowed", "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled"})
        m_settings[name] = true;
    if (windowed && register_window_class(k_view_window_class, DefWindowProcW))
        m_window.reset(CreateWindowExW(0, k_view_window_class, L"", WS_CHILD | WS_CLIPSIBLINGS, 0,
                                       0, 0, 0, parent, nullptr, this_module(), nullptr));
    place();
    m_environment->attach(this);
}

WebView::~WebView() {
    m_environment->detach(this);
}

HRESULT WebView::guarded(nlohmann::json record, const std::function<HRESULT()>& call) {
    if (!usable()) return m_origin.finish(std::move(record), k_invalid_state);
    return m_origin.finish(std::move(record), call());
}

void WebView::place() {
    if (!m_window) return;
    const RECT& bounds = m_placement.bounds;
    SetWindowPos(
        m_window.get(), nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
        bounds.bottom - bounds.top,
        SWP_NOZORDER | SWP_NOACTIVATE | (m_placement.visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void WebView::close() {
    m_closed = true;
    m_window.reset();
    m_placement.root_visual.reset();
    m_filters.clear();
    m_scripts.clear();
    m_navigation_starting.clear();
    m_frame_navigation_starting.clear();
    m_content_loading.clear();
    m_navigation_completed.clear();
    m_web_message_received.clear();
    m_new_window_requested.clear();
    m_process_failed.clear();
    m_web_resource_requested.clear();
}

nlohmann::json WebView::state() const {
    const COREWEBVIEW2_COLOR& colour = m_placement.background;
    nlohmann::json filters = nlohmann::json::array();
    for (const auto& [uri, context] : m_filters)
        filters.push_back({utf8(uri), context});
    return {{"view", number()},
            {"parent", reinterpret_cast<std::uintptr_t>(m_placement.parent)},
            {"window", reinterpret_cast<std::uintptr_t>(m_window.get())},
            {"source", utf8(m_source)},
            {"visible", m_placement.visible},
            {"bounds", rect_record(m_placement.bounds)},
            {"background", {colour.A, colour.R, colour.G, colour.B}},
            {"zoom", m_placement.zoom},
            {"rasterizationScale", m_placement.scale},
            {"rootVisual", reinterpret_cast<std::uintptr_t>(m_placement.root_visual.get())},
            {"settings", m_settings},
            {"scripts", m_scripts.size()},
            {"filters", filters},
            {"closed", m_closed},
            {"dead", m_environment->dead()}};
}

void WebView::unknown_interface(REFIID iid) {
    nlohmann::json record = m_origin.call("QueryInterface");
    record["object"] = "CoreWebView2";
    record["iid"] = guid_text(iid);
    m_origin.finish(std::move(record), E_NOINTERFACE);
}

template <class Handler>
HRESULT WebView::add(const char* name, Handlers<Handler>& handlers, Handler* handler,
                     EventRegistrationToken* token) {
    return guarded(m_origin.call(name), [&]() -> HRESULT {
        if (handler == nullptr || token == nullptr) return E_POINTER;
        token->value = m_environment->next_token();
        handlers.add(token->value, handler);
        return S_OK;
    });
}

template <class Handler>
HRESULT WebView::remove(const char* name, Handlers<Handler>& handlers,
                        EventRegistrationToken token) {
    nlohmann::json record = m_origin.call(name);
    record["token"] = token.value;
    // An unknown token is no error to the runtime; the record tells.
    record["found"] = usable() && handlers.remove(token.value);
    return guarded(std::move(record), [] { return S_OK; });
}

HRESULT WebView::add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add("add_NavigationStarting", m_navigation_starting, handler, token);
}
HRESULT WebView::remove_NavigationStarting(EventRegistrationToken token) {
    return remove("remove_NavigationStarting", m_navigation_starting, token);
}
HRESULT WebView::add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) {
    return add("add_FrameNavigationStarting", m_frame_navigation_starting, handler, token);
}
HRESULT WebView::remove_FrameNavigationStarting(EventRegistrationToken token) {
    return remove("remove_FrameNavigationStarting", m_frame_navigation_starting, token);
}
HRESULT WebView::add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                    EventRegistrationToken* token) {
    return add("add_ContentLoading", m_content_loading, handler, token);
}
HRESULT WebView::remove_ContentLoading(EventRegistrationToken token) {
    return remove("remove_ContentLoading", m_content_loading, token);
}
HRESULT WebView::add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) {
    return add("add_NavigationCompleted", m_navigation_completed, handler, token);
}
HRESULT WebView::remove_NavigationCompleted(EventRegistrationToken token) {
    return remove("remove_NavigationCompleted", m_navigation_completed, token);
}
HRESULT WebView::add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add("add_WebMessageReceived", m_web_message_received, handler, token);
}
HRESULT WebView::remove_WebMessageReceived(EventRegistrationToken token) {
    return remove("remove_WebMessageReceived", m_web_message_received, token);
}
HRESULT WebView::add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) {
    return add("add_NewWindowRequested", m_new_window_requested, handler, token);
}
HRESULT WebView::remove_NewWindowRequested(EventRegistrationToken token) {
    return remove("remove_NewWindowRequested", m_new_window_requested, token);
}
HRESULT WebView::add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                   EventRegistrationToken* token) {
    return add("add_ProcessFailed", m_process_failed, handler, token);
}
HRESULT WebView::remove_ProcessFailed(EventRegistrationToken token) {
    return remove("remove_ProcessFailed", m_process_failed, token);
}
HRESULT WebView::add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) {
    return add("add_WebResourceRequested", m_web_resource_requested, handler, token);
}
HRESULT WebView::remove_WebResourceRequested(EventRegistrationToken token) {
    return remove("remove_WebResourceRequested", m_web_resource_requested, token);
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
    return guarded(m_origin.call("get_Settings"), [&]() -> HRESULT {
        if (settings == nullptr) return E_POINTER;
        *settings = new Settings(com_ptr<WebView>::ref(this));
        return S_OK;
    });
}

HRESULT WebView::get_Source(LPWSTR* uri) {
    return guarded(m_origin.call("get_Source"), [&] { return hand_out(m_source, uri); });
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    nlohmann::json record = m_origin.call("AddScriptToExecuteOnDocumentCreated");
    record["script"] = text_or_null(script);
    return guarded(std::move(record), [&]() -> HRESULT {
        if (script == nullptr) return E_INVALIDARG;
        const std::wstring id = std::to_wstring(++m_last_script);
        m_scripts[id] = script;
        m_environment->post(
            [self = com_ptr<WebView>::ref(this),
             handler =
                 com_ptr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::ref(
                     handler),
             id] {
                self->m_origin.recorder->write(
                    {{"completed", "AddScriptToExecuteOnDocumentCreated"},
                     {"view", self->number()},
                     {"id", utf8(id)},
                     {"hr", hex(S_OK)}});
                if (handler) handler->Invoke(S_OK, id.c_str());
            });
        return S_OK;
    });
}

HRESULT WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    nlohmann::json record = m_origin.call("RemoveScriptToExecuteOnDocumentCreated");
    record["id"] = text_or_null(id);
    return guarded(std::move(record), [&]() -> HRESULT {
        if (id == nullptr) return E_INVALIDARG;
        m_scripts.erase(id);
        return S_OK;
    });
}

HRESULT WebView::ExecuteScript(LPCWSTR script,
                               ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    nlohmann::json record = m_origin.call("ExecuteScript");
    record["script"] = text_or_null(script);
    return guarded(std::move(record), [&]() -> HRESULT {
        if (script == nullptr) return E_INVALIDARG;
        m_environment->post(
            [self = com_ptr<WebView>::ref(this),
             handler = com_ptr<ICoreWebView2ExecuteScriptCompletedHandler>::ref(handler)] {
                self->m_origin.recorder->write(
                    {{"completed", "ExecuteScript"}, {"view", self->number()}, {"hr", hex(S_OK)}});
                if (handler) handler->Invoke(S_OK, L"null");
            });
        return S_OK;
    });
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
    nlohmann::json record = m_origin.call("PostWebMessageAsJson");
    record["json"] = text_or_null(json);
    return guarded(std::move(record), [&]() -> HRESULT {
        // The real runtime refuses text that is not JSON.
        if (json == nullptr || !nlohmann::json::accept(utf8(json))) return E_INVALIDARG;
        return S_OK;
    });
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
    nlohmann::json record = m_origin.call("PostWebMessageAsString");
    record["text"] = text_or_null(text);
    return guarded(std::move(record), [&] { return text == nullptr ? E_INVALIDARG : S_OK; });
}

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    nlohmann::json record = m_origin.call("AddWebResourceRequestedFilter");
    record["uri"] = text_or_null(uri);
    record["context"] = context;
    return guarded(std::move(record), [&]() -> HRESULT {
        if (uri == nullptr || context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ||
            context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)
            return E_INVALIDARG;
        m_filters.emplace_back(uri, context);
        return S_OK;
    });
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    nlohmann::json record = m_origin.call("RemoveWebResourceRequestedFilter");
    record["uri"] = text_or_null(uri);
    record["context"] = context;
    return guarded(std::move(record), [&]() -> HRESULT {
        if (uri == nullptr) return E_INVALIDARG;
        std::erase_if(m_filters, [&](const auto& filter) {
            return filter.first == uri && filter.second == context;
        });
        return S_OK;
    });
}

}  // namespace murra::fake_runtime
