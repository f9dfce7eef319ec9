#include "environment.h"

#include <map>

#include "controller.h"
#include "module.h"
#include "protocol.h"
#include "resource.h"
#include "text.h"
#include "webview.h"

namespace murra::fake_runtime {
namespace {

constexpr UINT k_run_task = WM_APP + 1;

// WEBVIEW2_DEFAULT_BACKGROUND_COLOR as the runtime reads it: hex AARRGGBB.
COREWEBVIEW2_COLOR initial_background() {
    COREWEBVIEW2_COLOR colour{255, 255, 255, 255};
    const auto text = environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
    if (!text || text->empty()) return colour;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text->c_str(), &end, 16);
    if (*end != L'\0') return colour;
    colour.A = static_cast<BYTE>(value >> 24);
    colour.R = static_cast<BYTE>(value >> 16);
    colour.G = static_cast<BYTE>(value >> 8);
    colour.B = static_cast<BYTE>(value);
    // A colour given as plain RRGGBB is opaque.
    if (text->size() <= 6) colour.A = 255;
    return colour;
}

// Views are numbered per log, not per environment: a browser that died and
// was started again makes new views, which a test must tell from the old.
int next_view_number(const std::wstring& log) {
    static std::map<std::wstring, int> next;
    return next[log]++;
}

std::wstring window_title(HWND window) {
    std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(
        GetWindowTextW(window, title.data(), static_cast<int>(title.size()))));
    return title;
}

}  // namespace

com_ptr<Environment> Environment::create(std::shared_ptr<Recorder> recorder) {
    auto environment = com_ptr<Environment>::adopt(new Environment(std::move(recorder)));
    if (!environment->m_window) return {};
    return environment;
}

Environment::Environment(std::shared_ptr<Recorder> recorder) : m_origin{std::move(recorder), {}} {
    if (!register_window_class(k_window_class, procedure)) return;
    m_window.reset(CreateWindowExW(0, k_window_class, m_origin.recorder->path().c_str(), 0, 0, 0, 0,
                                   0, HWND_MESSAGE, nullptr, this_module(), nullptr));
    if (m_window)
        SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Environment::~Environment() {
    if (m_window) SetWindowLongPtrW(m_window.get(), GWLP_USERDATA, 0);
}

LRESULT CALLBACK Environment::procedure(HWND window, UINT message, WPARAM wparam,
                                        LPARAM lparam) noexcept {
    auto* self = reinterpret_cast<Environment*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    if (message == k_run_task) {
        self->run_next_task();
        return 0;
    }
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data == nullptr || data->dwData != k_command_magic) return FALSE;
        return self->run_command(
            std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void Environment::post(std::function<void()> task) {
    m_tasks.push_back(std::move(task));
    PostMessageW(m_window.get(), k_run_task, 0, 0);
}

void Environment::run_next_task() {
    if (m_tasks.empty()) return;
    // The task may drop the last reference to this environment: hold one
    // until it is done, and touch nothing of it after that.
    const auto keep = com_ptr<Environment>::ref(this);
    auto task = std::move(m_tasks.front());
    m_tasks.pop_front();
    try {
        task();
    } catch (const std::exception& error) {
        m_origin.recorder->write({{"error", "task failed"}, {"what", error.what()}});
    }
}

void Environment::unknown_interface(REFIID iid) {
    nlohmann::json record = m_origin.call("QueryInterface");
    record["object"] = "Environment";
    record["iid"] = guid_text(iid);
    m_origin.finish(std::move(record), E_NOINTERFACE);
}

void* Environment::find_interface(REFIID iid) {
    if (iid == IID_ICoreWebView2Environment || iid == IID_ICoreWebView2Environment2) {
        return static_cast<ICoreWebView2Environment3*>(this);
    }
    return Object::find_interface(iid);
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    return create_controller("CreateController", parent, handler, false);
}

HRESULT Environment::CreateCoreWebView2CompositionController(
    HWND parent, ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler* handler) {
    return create_controller("CreateCompositionController", parent, handler, true);
}

template <class Handler>
HRESULT Environment::create_controller(const char* name, HWND parent, Handler* handler,
                                       bool composition) {
    nlohmann::json record = m_origin.call(name);
    record["parent"] = reinterpret_cast<std::uintptr_t>(parent);
    record["parentTitle"] = IsWindow(parent) ? utf8(window_title(parent)) : "";
    record["backgroundColorVariable"] =
        text_or_null(environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"));
    if (handler == nullptr) return m_origin.finish(std::move(record), E_POINTER);
    if (m_dead) return m_origin.finish(std::move(record), k_invalid_state);
    if (!IsWindow(parent)) return m_origin.finish(std::move(record), E_INVALIDARG);

    const int number = next_view_number(m_origin.recorder->path());
    record["view"] = number;
    const auto view = com_ptr<WebView>::adopt(new WebView(
        com_ptr<Environment>::ref(this), number, parent, initial_background(), !composition));
    const auto controller = com_ptr<Controller>::adopt(new Controller(view, composition));
    post([self = com_ptr<Environment>::ref(this), handler = com_ptr<Handler>::ref(handler),
          controller, number, name] {
        const HRESULT result = self->m_dead ? k_invalid_state : S_OK;
        self->m_origin.recorder->write(
            {{"completed", name}, {"view", number}, {"hr", hex(result)}});
        // The handler takes the interface it was made for.
        handler->Invoke(result, SUCCEEDED(result) ? controller.get() : nullptr);
    });
    return m_origin.finish(std::move(record), S_OK);
}

HRESULT Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers,
                                               ICoreWebView2WebResourceResponse** response) {
    std::string body = read_all(content);
    nlohmann::json record = m_origin.call("CreateWebResourceResponse");
    record["status"] = status;
    record["reason"] = text_or_null(reason);
    record["headers"] = text_or_null(headers);
    record["bodyBytes"] = body.size();
    if (response == nullptr) return m_origin.finish(std::move(record), E_POINTER);
    if (m_dead) return m_origin.finish(std::move(record), k_invalid_state);
    *response = new Response(m_origin, std::move(body), status, reason ? reason : L"",
                             headers ? headers : L"");
    return m_origin.finish(std::move(record), S_OK);
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) {
    if (m_dead) return m_origin.finish(m_origin.call("get_BrowserVersionString"), k_invalid_state);
    return m_origin.finish(m_origin.call("get_BrowserVersionString"),
                           hand_out(browser_version(), version));
}

HRESULT Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) {
    return m_origin.not_implemented("Environment", "add_NewBrowserVersionAvailable");
}

HRESULT Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken) {
    return m_origin.not_implemented("Environment", "remove_NewBrowserVersionAvailable");
}

HRESULT Environment::CreateWebResourceRequest(LPCWSTR, LPCWSTR, IStream*, LPCWSTR,
                                              ICoreWebView2WebResourceRequest**) {
    return m_origin.not_implemented("Environment", "CreateWebResourceRequest");
}

HRESULT Environment::CreateCoreWebView2PointerInfo(ICoreWebView2PointerInfo**) {
    return m_origin.not_implemented("Environment", "CreateCoreWebView2PointerInfo");
}

}  // namespace murra::fake_runtime
