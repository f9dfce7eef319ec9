// A fake of the Edge web view runtime, so that the shell's host can be tested
// under Wine, which has no Edge. It plays EmbeddedBrowserWebView.dll and,
// copied as WebView2Loader.dll, the loader. It does what the real runtime
// does as far as the host can see (objects, reference counts, completions and
// events posted to the thread's message loop) and loads nothing: it records.
//
// Records: one JSON object a line, appended to the file named by
// MURRA_FAKE_RUNTIME_LOG when the environment was created, and kept in
// memory (MurraFakeRuntimeRecords). Each has exactly one of these keys:
//
//  "call": a method the host called; "hr" is what it returned ("0x00000000"),
//      "view" the view's number (0, 1, … in creation order) for anything of
//      a view. Arguments are recorded under their own names:
//        CreateEnvironment  entry ("runtime" | "loader"), checkRunningInstance,
//            runtimeType (runtime entry) or browserExecutableFolder (loader
//            entry), userDataFolder (as given, may be null),
//            userDataFolderUsed, backgroundColorVariable (the value of
//            WEBVIEW2_DEFAULT_BACKGROUND_COLOR then, or null), failVariable,
//            options: null, or {additionalBrowserArguments, language,
//            targetCompatibleBrowserVersion,
//            allowSingleSignOnUsingOSPrimaryAccount (Options),
//            exclusiveUserDataFolderAccess (Options2),
//            isCustomCrashReportingEnabled (Options3),
//            customSchemeRegistrations: [{name, treatAsSecure,
//            hasAuthorityComponent, allowedOrigins}] (Options4)}; a key is
//            absent when its interface was not answered, null when its
//            getter failed
//        CreateController, CreateCompositionController  parent (HWND as a
//            number), parentTitle, backgroundColorVariable, view; a
//            composition controller's view has no window of its own
//        put_RootVisualTarget visual (the pointer as a number);
//        put_RasterizationScale scale; put_ShouldDetectMonitorScaleChanges
//        value; put_BoundsMode mode; SendMouseInput kind, keys, data,
//        point [x, y]; SendPointerInput kind
//        CreateWebResourceResponse  status, reason, headers, bodyBytes
//        put_Bounds / SetBoundsAndZoomFactor  rect [l, t, r, b] (and zoom)
//        put_IsVisible visible; put_ZoomFactor zoom; MoveFocus reason;
//        put_DefaultBackgroundColor argb [A, R, G, B]; put_ParentWindow parent
//        put_<Setting> value (settings puts, e.g. put_AreDevToolsEnabled)
//        Navigate uri; AddWebResourceRequestedFilter uri, context;
//        AddScriptToExecuteOnDocumentCreated script (whole);
//        ExecuteScript script; PostWebMessageAsJson json;
//        PostWebMessageAsString text; remove_<Event> token, found
//        QueryInterface (only the refused ones) object, iid
//      A method not expected from the host is recorded with "object" and
//      hr 0x80004001 (E_NOTIMPL). After Close, or once the browser process
//      is gone, every call of that view fails with 0x8007139F
//      (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)).
//  "completed": a posted completion ran: CreateEnvironment,
//      CreateController and CreateCompositionController (view),
//      AddScriptToExecuteOnDocumentCreated (view,
//      id), ExecuteScript (view); "hr" is the result handed to the handler.
//  "event": an event was raised; written after its handlers returned (after
//      its deferrals completed), with "handlers" (how many were registered):
//        NavigationStarting  view, uri, frame, user, id, cancelled
//        ContentLoading  view, uri, id, errorPage
//        NavigationCompleted  view, id, success, status (WEB_ERROR_STATUS)
//        WebResourceRequested  view, uri, context, matched; when matched also
//            deferred and response: null or {status, reason, headers (raw
//            text), body (base64)}
//        WebMessageReceived  view, source, json, delivered (false when the
//            view's IsWebMessageEnabled is off: no handler ran)
//        NewWindowRequested  view, uri, deferred, handled, newWindowSet
//        ProcessFailed  view, kind
//  "views": the state of every view alive: [{view, parent, window, source,
//      visible, bounds, background [A, R, G, B], zoom, rasterizationScale,
//      rootVisual, settings, scripts, filters [[uri, context]], closed, dead}]
//  "error": something a test should hear of: a bad command (with
//      "command"), a deferral released without Complete, a response object
//      not made by this runtime.
//
// Commands: WM_COPYDATA with dwData k_command_magic and one UTF-8 JSON
// object, sent to the environment's message-only window (class
// MurraFakeWebViewRuntime, named after the log file path). Run at once on
// the environment's thread; the message's result is TRUE if it ran.
//  {"do":"web_message","view":N,"json":"…"[,"source":"…"]}
//      WebMessageReceived; source defaults to the view's current source.
//  {"do":"navigate","view":N,"uri":"…"[,"frame":false][,"user":true]}
//      NavigationStarting (a frame's goes to the FrameNavigationStarting
//      handlers); a top-level one that is not cancelled then loads as
//      Navigate does.
//  {"do":"new_window","view":N,"uri":"…"}   NewWindowRequested
//  {"do":"resource","view":N,"uri":"…","context":K}
//      WebResourceRequested if a filter matches uri and context.
//  {"do":"process_failed","view":N,"kind":K}
//      ProcessFailed; kind 0 (browser process exited) goes to every view,
//      and the environment and its views are dead afterwards.
//  {"do":"views"}   writes a "views" record.
//
// MURRA_FAKE_RUNTIME_FAIL=<HRESULT> (e.g. 0x80070005) makes environment
// creation complete with that error.

#include <shlobj.h>

#include <cstring>
#include <type_traits>

#include "environment.h"
#include "module.h"
#include "protocol.h"
#include "text.h"
#include "window.h"

namespace murra::fake_runtime {
namespace {

template <class Object>
nlohmann::json read_text(Object* object, HRESULT (STDMETHODCALLTYPE Object::*getter)(LPWSTR*)) {
    LPWSTR text = nullptr;
    const HRESULT result = (object->*getter)(&text);
    return text_or_null(take(result, text));
}

template <class Object>
nlohmann::json read_flag(Object* object, HRESULT (STDMETHODCALLTYPE Object::*getter)(BOOL*)) {
    BOOL value = FALSE;
    if (FAILED((object->*getter)(&value))) return nullptr;
    return value != FALSE;
}

nlohmann::json read_allowed_origins(ICoreWebView2CustomSchemeRegistration* scheme) {
    UINT32 count = 0;
    LPWSTR* origins = nullptr;
    if (FAILED(scheme->GetAllowedOrigins(&count, &origins))) return nullptr;
    nlohmann::json read = nlohmann::json::array();
    for (UINT32 i = 0; i < count; ++i)
        read.push_back(text_or_null(take(S_OK, origins[i])));
    CoTaskMemFree(origins);
    return read;
}

nlohmann::json read_schemes(ICoreWebView2EnvironmentOptions4* options) {
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
    if (FAILED(options->GetCustomSchemeRegistrations(&count, &schemes))) return nullptr;
    nlohmann::json read = nlohmann::json::array();
    for (UINT32 i = 0; i < count; ++i) {
        // Each came AddRef'd for us, and the array is ours to free.
        const auto scheme = com_ptr<ICoreWebView2CustomSchemeRegistration>::adopt(schemes[i]);
        if (!scheme) {
            read.push_back(nullptr);
            continue;
        }
        using Registration = ICoreWebView2CustomSchemeRegistration;
        read.push_back(
            {{"name", read_text(scheme.get(), &Registration::get_SchemeName)},
             {"treatAsSecure", read_flag(scheme.get(), &Registration::get_TreatAsSecure)},
             {"hasAuthorityComponent",
              read_flag(scheme.get(), &Registration::get_HasAuthorityComponent)},
             {"allowedOrigins", read_allowed_origins(scheme.get())}});
    }
    CoTaskMemFree(schemes);
    return read;
}

// Each options interface derives from IUnknown alone, so each is asked for
// separately, as the real runtime does.
nlohmann::json read_options(IUnknown* options) {
    if (options == nullptr) return nullptr;
    nlohmann::json read = nlohmann::json::object();
    using Options = ICoreWebView2EnvironmentOptions;
    if (com_ptr<Options> first; SUCCEEDED(query_interface(options, first.put()))) {
        read["additionalBrowserArguments"] =
            read_text(first.get(), &Options::get_AdditionalBrowserArguments);
        read["language"] = read_text(first.get(), &Options::get_Language);
        read["targetCompatibleBrowserVersion"] =
            read_text(first.get(), &Options::get_TargetCompatibleBrowserVersion);
        read["allowSingleSignOnUsingOSPrimaryAccount"] =
            read_flag(first.get(), &Options::get_AllowSingleSignOnUsingOSPrimaryAccount);
    }
    if (com_ptr<ICoreWebView2EnvironmentOptions2> second;
        SUCCEEDED(query_interface(options, second.put())))
        read["exclusiveUserDataFolderAccess"] = read_flag(
            second.get(), &ICoreWebView2EnvironmentOptions2::get_ExclusiveUserDataFolderAccess);
    if (com_ptr<ICoreWebView2EnvironmentOptions3> third;
        SUCCEEDED(query_interface(options, third.put())))
        read["isCustomCrashReportingEnabled"] = read_flag(
            third.get(), &ICoreWebView2EnvironmentOptions3::get_IsCustomCrashReportingEnabled);
    if (com_ptr<ICoreWebView2EnvironmentOptions4> fourth;
        SUCCEEDED(query_interface(options, fourth.put())))
        read["customSchemeRegistrations"] = read_schemes(fourth.get());
    return read;
}

HRESULT make_folder(const std::wstring& folder) {
    const int error = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)
        return S_OK;
    return HRESULT_FROM_WIN32(static_cast<DWORD>(error));
}

HRESULT create_environment(nlohmann::json record, PCWSTR user_data_folder, IUnknown* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const auto recorder =
        std::make_shared<Recorder>(environment_variable(k_log_variable).value_or(L""));
    const Origin origin{recorder, {}};
    const std::wstring folder = user_data_folder != nullptr && *user_data_folder != L'\0'
                                    ? user_data_folder
                                    : default_user_data_folder();
    record["userDataFolder"] = text_or_null(user_data_folder);
    record["userDataFolderUsed"] = utf8(folder);
    record["backgroundColorVariable"] =
        text_or_null(environment_variable(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR"));
    record["options"] = read_options(options);
    if (handler == nullptr) return origin.finish(std::move(record), E_POINTER);

    HRESULT result = make_folder(folder);
    if (const auto fail = environment_variable(k_fail_variable); fail && !fail->empty()) {
        record["failVariable"] = utf8(*fail);
        result = static_cast<HRESULT>(std::wcstoul(fail->c_str(), nullptr, 0));
    }
    const auto environment = Environment::create(recorder);
    if (!environment) return origin.finish(std::move(record), HRESULT_FROM_WIN32(GetLastError()));
    environment->post(
        [environment,
         handler =
             com_ptr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::ref(handler),
         result] {
            environment->origin().recorder->write(
                {{"completed", "CreateEnvironment"}, {"hr", hex(result)}});
            handler->Invoke(result, SUCCEEDED(result) ? environment.get() : nullptr);
        });
    return origin.finish(std::move(record), S_OK);
}

// No exception may leave through the ABI.
template <class Call>
HRESULT guard(Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

}  // namespace
}  // namespace murra::fake_runtime

using namespace murra::fake_runtime;

extern "C" {

HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return guard([&] {
        return create_environment({{"call", "CreateEnvironment"},
                                   {"entry", "runtime"},
                                   {"checkRunningInstance", checkRunningInstance},
                                   {"runtimeType", runtimeType}},
                                  userDataFolder, environmentOptions, handler);
    });
}

HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    return guard([&] {
        return create_environment(
            {{"call", "CreateEnvironment"},
             {"entry", "loader"},
             {"browserExecutableFolder", text_or_null(browserExecutableFolder)}},
            userDataFolder, environmentOptions, handler);
    });
}

HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                                    LPWSTR* versionInfo) {
    return guard([&] {
        const Origin origin{
            std::make_shared<Recorder>(environment_variable(k_log_variable).value_or(L"")), {}};
        nlohmann::json record = origin.call("GetAvailableCoreWebView2BrowserVersionString");
        record["browserExecutableFolder"] = text_or_null(browserExecutableFolder);
        return origin.finish(std::move(record), hand_out(browser_version(), versionInfo));
    });
}

LONG STDAPICALLTYPE MurraFakeRuntimeLiveObjects() {
    return live_objects();
}

LPSTR STDAPICALLTYPE MurraFakeRuntimeRecords() {
    const std::string lines = recorded_lines();
    auto* copy = static_cast<LPSTR>(CoTaskMemAlloc(lines.size() + 1));
    if (copy != nullptr) std::memcpy(copy, lines.c_str(), lines.size() + 1);
    return copy;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // On FreeLibrary only: at process exit the classes go with the process.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) unregister_window_classes();
    return TRUE;
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&CreateWebViewEnvironmentWithOptionsInternal),
                             murra::webview2::CreateWebViewEnvironmentWithOptionsInternalFn>);
static_assert(std::is_same_v<decltype(&CreateCoreWebView2EnvironmentWithOptions),
                             murra::webview2::CreateCoreWebView2EnvironmentWithOptionsFn>);
static_assert(std::is_same_v<decltype(&GetAvailableCoreWebView2BrowserVersionString),
                             murra::webview2::GetAvailableCoreWebView2BrowserVersionStringFn>);
static_assert(std::is_same_v<decltype(&MurraFakeRuntimeLiveObjects), LiveObjectsFn>);
static_assert(std::is_same_v<decltype(&MurraFakeRuntimeRecords), RecordsFn>);
