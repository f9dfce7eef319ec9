/*
 * Creates a WebView2 control for a host window, loads its page and carries messages between that
 * page and the backend. Creation is a chain of callbacks: start waits for the environment, attach
 * asks for a controller with or without a composition visual, and both ways end in
 * controller_created, which sets up the view, installs the bridge script and only then navigates.
 * Page messages are parsed, handed to on_call and answered through post_json, which also carries
 * the events from deliver. A failed process leads to reload_due, directly or by a timer on the
 * host window, and from there to a reload or a fresh start. The asynchronous callbacks hold weak
 * pointers, and m_closed ends the chain wherever it stands.
 */
#include "win32_webview.h"

#include <nlohmann/json.hpp>

#include <exception>

#include "../../bridge.h"
#include "../../log.h"
#include "utf16.h"
#include "win32_app.h"
#include "win32_composition.h"
#include "win32_dpi.h"
#include "win32_environment.h"
#include "win32_scheme.h"

namespace murra::win32 {
namespace {

using namespace webview2;

// Calls a string getter of a runtime object and gives its result as UTF-8. A failing getter yields
// an empty string, so callers need no error path: on_web_message, for example, then parses an
// empty text, finds no object and drops the message.
template <class Object, class Getter>
std::string text_of(Object* object, Getter getter) {
    LPWSTR raw = nullptr;
    if (FAILED((object->*getter)(&raw))) return {};
    return utf8_from_utf16(take_string(raw));
}

}  // namespace

// Only stores its arguments. weak_from_this yields nothing until a shared_ptr owns the object, so
// creation is left to start, which must be called after that.
WebView::WebView(Backend& backend, HWND host, std::string label, std::string page, bool transparent,
                 std::unique_ptr<Composition> composition)
    : m_backend(backend),
      m_host(host),
      m_label(std::move(label)),
      m_page(std::move(page)),
      m_transparent(transparent),
      m_composition(std::move(composition)) {}

// close returns at once when it has already run, so closing the view by hand beforehand is fine.
WebView::~WebView() {
    close();
}

// Runs for the first view and again from reload_due after the browser exited. The environment gets
// a weak pointer, so waiting for it does not keep a discarded view alive.
void WebView::start() {
    m_recreate = false;
    std::weak_ptr<WebView> weak = weak_from_this();
    m_backend.environment().when_ready([weak](ICoreWebView2Environment* environment) {
        if (auto self = weak.lock()) self->attach(environment);
    });
}

void WebView::attach(ICoreWebView2Environment* environment) {
    // The host may have closed the view while the environment was still being made.
    if (m_closed) return;
    m_environment = com_ptr<ICoreWebView2Environment>::ref(environment);
    // True means the composition path has taken over, its failures included. Only a false result
    // goes on to the windowed controller below.
    if (m_composition && create_composition_controller(environment)) return;
    std::weak_ptr<WebView> weak = weak_from_this();
    auto created = callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Controller* controller) {
            auto self = weak.lock();
            return self ? self->controller_created(result, controller) : S_OK;
        });
    const HRESULT started = environment->CreateCoreWebView2Controller(m_host, created.get());
    // A call that fails at once never runs its completion handler, so the error is passed on by
    // hand and reported in the same place as a late one.
    if (FAILED(started)) controller_created(started, nullptr);
}

// Returns false only when the runtime lacks the needed interface. A creation that fails later
// still returns true, because controller_created has then been told.
bool WebView::create_composition_controller(ICoreWebView2Environment* environment) {
    auto environment3 =
        com_ptr<ICoreWebView2Environment>::ref(environment).as<ICoreWebView2Environment3>();
    if (!environment3) {
        log_printf(
            "murra: %s: this web view runtime cannot draw into a visual; its page is shown "
            "in a windowed web view instead",
            m_label.c_str());
        // Dropping the composition makes this view windowed for good: a later start skips this
        // path and does not log the message again.
        m_composition.reset();
        return false;
    }
    std::weak_ptr<WebView> weak = weak_from_this();
    auto created = callback<ICoreWebView2CreateCoreWebView2CompositionControllerCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2CompositionController* controller) {
            auto self = weak.lock();
            return self ? self->composition_controller_created(result, controller) : S_OK;
        });
    const HRESULT started =
        environment3->CreateCoreWebView2CompositionController(m_host, created.get());
    if (FAILED(started)) composition_controller_created(started, nullptr);
    return true;
}

HRESULT WebView::composition_controller_created(HRESULT result,
                                                ICoreWebView2CompositionController* controller) {
    auto composition = com_ptr<ICoreWebView2CompositionController>::ref(controller);
    // The same runtime object answers for the plain controller.
    auto plain = composition.as<ICoreWebView2Controller>();
    // Without this, a missing interface would reach controller_created as a null controller with a
    // success code, and the log would show error 0.
    if (SUCCEEDED(result) && !m_closed && !plain) result = E_NOINTERFACE;
    // Set before controller_created runs, since that tests it to decide whether to attach the
    // visual. A closed view stores nothing and only has the controller closed there.
    if (SUCCEEDED(result) && !m_closed) m_composition_controller = composition;
    return controller_created(result, plain.get());
}

// Both kinds of hosting end here. The order matters: background, visual, bounds and visibility
// come first, then the event handlers, then the bridge script, and navigation last. On failure
// m_controller stays null, and fit, set_visible, focus and host_moved then leave the runtime
// alone.
HRESULT WebView::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (m_closed) {
        // The window went while the view was being made.
        if (controller != nullptr) controller->Close();
        return S_OK;
    }
    if (FAILED(result) || controller == nullptr) {
        log_printf("murra: the web view of %s could not be made (error 0x%08lX)", m_label.c_str(),
                   static_cast<unsigned long>(result));
        return S_OK;
    }
    m_controller = com_ptr<ICoreWebView2Controller>::ref(controller);
    if (FAILED(controller->get_CoreWebView2(m_view.put())) || !m_view) {
        log_printf("murra: the web view of %s has no page view", m_label.c_str());
        drop_view();
        return S_OK;
    }
    if (m_transparent) {
        // Fully transparent (the runtime takes no other alpha): what the page
        // leaves unpainted shows the desktop beneath. Before anything can be
        // seen of the view, so that it never flashes white.
        if (auto controller2 = m_controller.as<ICoreWebView2Controller2>()) {
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
        }
    }
    if (m_composition_controller) attach_visual();
    fit();
    // Applies what set_visible recorded before there was a controller, or before the browser
    // exited and the view was made anew.
    m_controller->put_IsVisible(m_visible);
    // The handlers must be in place before the first navigation, because the page itself is
    // fetched through on_resource_requested.
    subscribe();

    // The bridge must exist before the page's first script, in every
    // document the view loads; the page is opened once it is in place.
    const std::wstring shim = m_backend.bridge_script();
    std::weak_ptr<WebView> weak = weak_from_this();
    auto added = callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        [weak](HRESULT added, LPCWSTR) {
            auto self = weak.lock();
            // The view may have been closed or dropped while the script was being added; navigate
            // uses m_view without testing it.
            if (!self || !self->m_view) return S_OK;
            if (FAILED(added)) {
                log_printf("murra: the bridge of %s could not be installed (0x%08lX)",
                           self->m_label.c_str(), static_cast<unsigned long>(added));
            }
            // Navigates even when the script was refused: the page then shows without its bridge
            // instead of leaving the window empty.
            self->navigate();
            return S_OK;
        });
    // When the call itself fails the handler above does not run, so the page is opened from here.
    // Otherwise the handler opens it.
    if (FAILED(m_view->AddScriptToExecuteOnDocumentCreated(shim.c_str(), added.get()))) navigate();
    return S_OK;
}

void WebView::attach_visual() {
    // The scale is ours to give: the runtime would read it from the parent
    // window's monitor, while the view draws wherever its visual is shown.
    if (auto controller3 = m_controller.as<ICoreWebView2Controller3>()) {
        controller3->put_ShouldDetectMonitorScaleChanges(FALSE);
    }
    // The cached value belongs to the previous controller. If it were kept after a browser exit,
    // fit_scale would find the DPI unchanged and leave the new controller without its scale.
    m_applied_dpi = 0;
    fit_scale();
    const HRESULT attached =
        m_composition_controller->put_RootVisualTarget(m_composition->root_visual());
    if (FAILED(attached)) {
        log_printf("murra: %s: the web view refused its visual (error 0x%08lX)", m_label.c_str(),
                   static_cast<unsigned long>(attached));
        return;
    }
    // Committed before the view is first made visible: until then the
    // window shows nothing at all.
    if (auto committed = m_composition->commit(); !committed) {
        log_printf("murra: %s: %s", m_label.c_str(), committed.error().message.c_str());
        return;
    }
    log_printf("murra: %s: the page draws into a DirectComposition visual", m_label.c_str());
}

// The handlers hold weak pointers because the view owns m_view, which holds the handlers: strong
// ones would form a cycle and the view would never be destroyed. The token is overwritten by each
// call, as no handler is removed singly; they go when the view does.
void WebView::subscribe() {
    std::weak_ptr<WebView> weak = weak_from_this();
    EventRegistrationToken token{};
    m_view->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                auto self = weak.lock();
                return self ? self->on_navigation_starting(args, false) : S_OK;
            })
            .get(),
        &token);
    m_view->add_FrameNavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                auto self = weak.lock();
                return self ? self->on_navigation_starting(args, true) : S_OK;
            })
            .get(),
        &token);
    m_view->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                auto self = weak.lock();
                return self ? self->on_new_window(args) : S_OK;
            })
            .get(),
        &token);
    m_view->add_ContentLoading(callback<ICoreWebView2ContentLoadingEventHandler>(
                                   [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       auto self = weak.lock();
                                       return self ? self->on_content_loading() : S_OK;
                                   })
                                   .get(),
                               &token);
    m_view->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                auto self = weak.lock();
                return self ? self->on_web_message(args) : S_OK;
            })
            .get(),
        &token);
    m_view->add_ProcessFailed(callback<ICoreWebView2ProcessFailedEventHandler>(
                                  [weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      auto self = weak.lock();
                                      return self ? self->on_process_failed(args) : S_OK;
                                  })
                                  .get(),
                              &token);
    m_view->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                auto self = weak.lock();
                return self ? self->on_resource_requested(args) : S_OK;
            })
            .get(),
        &token);
    // The runtime raises WebResourceRequested only for addresses matching a filter. This one
    // covers the page and whatever it loads from the same root, such as scripts, styles and
    // images.
    m_view->AddWebResourceRequestedFilter(L"murra://app/*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

void WebView::navigate() {
    const std::wstring uri = L"murra://app/" + utf16_from_utf8(m_page);
    const HRESULT started = m_view->Navigate(uri.c_str());
    if (FAILED(started)) {
        log_printf("murra: %s: cannot open %s (error 0x%08lX)", m_label.c_str(), m_page.c_str(),
                   static_cast<unsigned long>(started));
    }
}

HRESULT WebView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                                        bool frame) {
    const std::string uri = text_of(args, &ICoreWebView2NavigationStartingEventArgs::get_Uri);
    // The views show our pages and nothing else. A foreign document, even in
    // a frame, could otherwise post to the bridge.
    if (!is_app_uri(uri)) {
        log_printf("murra: %s: refused to open %s", m_label.c_str(),
                   uri.empty() ? "(no address)" : uri.c_str());
        args->put_Cancel(TRUE);
        return S_OK;
    }
    // The document that listened is about to go; its successor has not
    // committed yet.
    if (!frame) m_committed = false;
    return S_OK;
}

HRESULT WebView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Pages open no windows of their own: handled, and nothing is opened.
    const std::string uri = text_of(args, &ICoreWebView2NewWindowRequestedEventArgs::get_Uri);
    log_printf("murra: %s: refused to open %s", m_label.c_str(),
               uri.empty() ? "(no address)" : uri.c_str());
    // Unless the request is marked handled, the runtime opens a popup window of its own.
    args->put_Handled(TRUE);
    return S_OK;
}

HRESULT WebView::on_content_loading() {
    // on_page_committed may run code that lets go of this view, and members are still written
    // after it.
    auto keep = shared_from_this();
    m_backend.description().on_page_committed(m_backend, m_label);
    // Set after the callback, so deliver drops events until on_page_committed has returned. If the
    // callback closed the view, deliver still stops at its test of m_view.
    m_committed = true;
    return S_OK;
}

HRESULT WebView::on_web_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The call may show, hide or build windows; this view stays alive for
    // the answer whatever happens to the window meanwhile.
    auto keep = shared_from_this();
    const std::string source = text_of(args, &ICoreWebView2WebMessageReceivedEventArgs::get_Source);
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is not an object and is dropped below.
    const nlohmann::json message = nlohmann::json::parse(
        text_of(args, &ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), nullptr,
        false);
    // Without an id there is nobody to answer: not a call of the bridge.
    if (!message.is_object() || !message.contains("id")) return S_OK;
    const auto cmd = message.find("cmd");
    const auto args_value = message.find("args");
    // A call without args is passed on with JSON null.
    const nlohmann::json call_args = args_value != message.end() ? *args_value : nlohmann::json();
    // The origin comes from the address the runtime reports for the sender, not from anything the
    // message says about itself.
    const std::string origin = origin_of(source);
    // The command is a view into message, which must therefore outlive the call. A missing or
    // non-string cmd becomes an empty command and is still passed on, so the page gets an answer.
    platform::PageCall call{
        .label = m_label,
        .origin = origin,
        .command = cmd != message.end() && cmd->is_string() ? cmd->get_ref<const std::string&>()
                                                             : std::string_view(),
        .args = call_args,
    };
    platform::Answer answer;
    // An exception must not travel out through the runtime's COM callback. It becomes an error
    // answer, so the page is not left waiting.
    try {
        answer = m_backend.description().on_call(m_backend, call);
    } catch (const std::exception& error) {
        answer = std::unexpected(std::string("internal error: ") + error.what());
    }
    // The id is returned as it came, whatever its JSON type, so the page can match the reply to
    // its call. A call with id 7 is answered by {"id":7,"value":...} or {"id":7,"error":"..."}.
    nlohmann::json reply{{"id", message["id"]}};
    if (answer) {
        reply["value"] = *answer;
    } else {
        reply["error"] = answer.error();
    }
    // If the call closed this view, m_view is null by now and post_json drops the reply.
    post_json(to_json_text(reply));
    return S_OK;
}

HRESULT WebView::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (m_environment) answer_page_request(*m_environment.get(), *args, m_backend.pages());
    return S_OK;
}

// Sorts failures into three: an unresponsive page is only logged, helper processes are ignored,
// and a dead renderer or browser leads to a reload. A renderer's death keeps the controller and
// needs only Reload, while a browser's death needs a new controller.
HRESULT WebView::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
    args->get_ProcessFailedKind(&kind);
    const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
        // A busy page (a flood of chat) may come back; reloading it would
        // lose what it shows.
        log_printf("murra: the page of %s is not responding", m_label.c_str());
        return S_OK;
    }
    if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
        // Helper processes (GPU, utilities) the runtime starts again itself.
        return S_OK;
    }
    if (browser) {
        // The browser took every view with it; the environment is made anew.
        m_backend.environment().browser_exited(m_environment.get());
        drop_view();
        m_recreate = true;
    }
    // Tested after the browser case on purpose: if the browser exits while a renderer's reload is
    // waiting, m_recreate is already set and the waiting timer builds a new view instead of
    // reloading a dropped one.
    if (m_reload_pending) return S_OK;
    // A page that died would leave the window empty for good: the overlay
    // would stop drawing, the control window would show nothing.
    const std::uint32_t delay_ms = m_reload_backoff.delay_after_crash(
        static_cast<std::int64_t>(GetTickCount64()));
    const char* why = browser ? "lost its browser" : "ended unexpectedly";
    if (delay_ms == 0) {
        log_printf("murra: the page of %s %s; reloading", m_label.c_str(), why);
        reload_due();
        return S_OK;
    }
    log_printf("murra: the page of %s %s again; reloading in %u s", m_label.c_str(), why,
               delay_ms / 1000);
    // Further failures now wait for this one timer. The delay is in milliseconds and logged in
    // whole seconds, so 5000 reads as 5 s.
    m_reload_pending = true;
    SetTimer(m_host, k_reload_timer, delay_ms, nullptr);
    return S_OK;
}

void WebView::reload_due() {
    m_reload_pending = false;
    // A window timer repeats until it is killed. When on_process_failed calls this directly no
    // timer is running, and the call changes nothing.
    KillTimer(m_host, k_reload_timer);
    if (m_closed) return;
    // After a browser exit m_view is null, so the whole creation chain runs again. If neither
    // branch applies there is no view to reload.
    if (m_recreate) {
        start();
    } else if (m_view) {
        m_view->Reload();
    }
}

void WebView::fit() {
    RECT bounds{};
    if (m_controller && GetClientRect(m_host, &bounds)) m_controller->put_Bounds(bounds);
    // m_composition_controller is set only together with m_controller, which fit_scale uses
    // without a test.
    if (m_composition_controller) fit_scale();
}

// Gives the runtime the host's DPI as a factor of 96: 144 DPI becomes 1.5. An unchanged DPI is
// skipped, so calling this on every resize is cheap.
void WebView::fit_scale() {
    const UINT dpi = dpi_of_window(m_host);
    if (dpi == m_applied_dpi) return;
    auto controller3 = m_controller.as<ICoreWebView2Controller3>();
    if (!controller3) return;
    const HRESULT set =
        controller3->put_RasterizationScale(static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI);
    // Remembered only on success, so a refused scale is tried again at the next fit.
    if (SUCCEEDED(set)) m_applied_dpi = dpi;
}

void WebView::set_visible(bool visible) {
    // Kept even without a controller, because controller_created applies it to the view it makes.
    m_visible = visible;
    if (m_controller) m_controller->put_IsVisible(visible);
}

void WebView::focus() {
    if (m_controller) m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The runtime is not told by itself that the host moved, and it needs the position for popups and
// accessibility.
void WebView::host_moved() {
    if (m_controller) m_controller->NotifyParentWindowPositionChanged();
}

// The payload is inserted as it is and must already be valid JSON; only the event name is quoted
// here. The event "theme" with payload {"dark":true} becomes
// {"event":"theme","payload":{"dark":true}}. An empty payload would make the whole message
// malformed.
void WebView::deliver(std::string_view event, std::string_view payload_json) {
    if (!m_committed || !m_view) return;
    post_json("{\"event\":" + to_json_text(std::string(event)) +
              ",\"payload\":" + std::string(payload_json) + "}");
}

void WebView::post_json(const std::string& json) {
    if (!m_view) return;
    const HRESULT posted = m_view->PostWebMessageAsJson(utf16_from_utf8(json).c_str());
    if (FAILED(posted)) {
        log_printf("murra: %s: a message to the page was lost (error 0x%08lX)", m_label.c_str(),
                   static_cast<unsigned long>(posted));
    }
}

// Lets go of the view but keeps m_composition and m_environment, so that start can build a new
// view into the same visual. close uses it too.
void WebView::drop_view() {
    m_committed = false;
    if (m_controller) m_controller->Close();
    // The view's tree left the visual with it.
    if (m_composition_controller && m_composition) (void)m_composition->commit();
    m_composition_controller.reset();
    m_view.reset();
    m_controller.reset();
}

void WebView::close() {
    if (m_closed) return;
    // Set first and never cleared: a controller that arrives later is closed in
    // controller_created, and reload_due does nothing more than stop its timer.
    m_closed = true;
    // The destructor may run after the host window is gone, and its timers went with it.
    if (m_reload_pending && IsWindow(m_host)) KillTimer(m_host, k_reload_timer);
    drop_view();
    m_environment.reset();
}

}  // namespace murra::win32
