/*
 * Creates the browser environment that web views are made from and hands it to whoever asked.
 * when_ready() either passes on the existing environment or queues the callback and starts
 * create(), which gives the runtime an options object and a completion handler. created() ends the
 * attempt: it stores the environment and runs the queue, or drops the queue and reports the
 * failure. browser_exited() forgets a dead environment, so that the next request starts over. The
 * options are COM objects that the runtime reads through their getters.
 */
#include "win32_environment.h"

#include <shlobj.h>

#include "../../log.h"
#include "utf16.h"

namespace murra::win32 {
namespace {

using namespace webview2;

// Declares IUnknown's three methods for an object with several COM bases.
#define MURRA_COM_REFCOUNT                                                  \
    ULONG STDMETHODCALLTYPE AddRef() noexcept override {                    \
        return m_count.add_ref();                                           \
    }                                                                       \
    ULONG STDMETHODCALLTYPE Release() noexcept override {                   \
        if (!m_count.release_last()) return m_count.count();                \
        delete this;                                                        \
        return 0;                                                           \
    }

// Answers for one interface. The cast matters with several COM bases, since each base sits at its
// own address within the object. A match takes a reference for the caller; a mismatch leaves `out`
// alone, so QueryInterface can try the next one and clear it at the end.
template <class Interface, class Object>
bool answer_query(Object* self, REFIID iid, void** out) {
    if (!IsEqualIID(iid, interface_id<Interface>::value)) return false;
    *out = static_cast<Interface*>(self);
    self->AddRef();
    return true;
}

// Describes one custom scheme to the runtime. The name is fixed at construction, while the origins
// and both flags can be replaced through the interface. Release() deletes the object, so it must
// be created with new.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
  public:
    SchemeRegistration(std::wstring name, std::wstring origin)
        : m_name(std::move(name)), m_origins{std::move(origin)} {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (out == nullptr) return E_POINTER;
        if (answer_query<ICoreWebView2CustomSchemeRegistration>(this, iid, out)) return S_OK;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    MURRA_COM_REFCOUNT

    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) noexcept override {
        // The caller gets its own copy to free, as COM expects of a returned string; a null copy
        // is reported as out of memory.
        return (*name = copy_string(m_name)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) noexcept override {
        *value = m_secure;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) noexcept override {
        m_secure = value;
        return S_OK;
    }
    // The array and the strings in it are allocated for the caller. The count is zeroed first, so
    // a failed allocation leaves no entries to read; with the single origin given at construction
    // it ends at 1.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) noexcept override {
        *count = 0;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR) * m_origins.size()));
        if (*origins == nullptr) return E_OUTOFMEMORY;
        for (const std::wstring& origin : m_origins)
            (*origins)[(*count)++] = copy_string(origin);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) noexcept override {
        // Copies the strings, so the caller's array need not outlive the call.
        m_origins.assign(origins, origins + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) noexcept override {
        *value = m_authority;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) noexcept override {
        m_authority = value;
        return S_OK;
    }

  private:
    RefCounted m_count;
    std::wstring m_name;
    std::vector<std::wstring> m_origins;
    // Secure, so storage and module scripts behave as on HTTPS; with an
    // authority, so the origin is "murra://app" and not an opaque one.
    BOOL m_secure = TRUE;
    BOOL m_authority = TRUE;
};

// The start options, spread over four interfaces that do not derive from one another. The single
// AddRef and Release from the macro override those of all four bases, so a reference taken through
// any of them counts for the whole object.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions2,
                                 public ICoreWebView2EnvironmentOptions3,
                                 public ICoreWebView2EnvironmentOptions4 {
  public:
    explicit EnvironmentOptions(const EnvironmentSettings& settings)
        : m_arguments(settings.additional_browser_arguments) {
        m_schemes.push_back(com_ptr<ICoreWebView2CustomSchemeRegistration>::adopt(
            new SchemeRegistration(settings.scheme, settings.allowed_origin)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
        if (out == nullptr) return E_POINTER;
        if (answer_query<ICoreWebView2EnvironmentOptions>(this, iid, out) ||
            answer_query<ICoreWebView2EnvironmentOptions2>(this, iid, out) ||
            answer_query<ICoreWebView2EnvironmentOptions3>(this, iid, out) ||
            answer_query<ICoreWebView2EnvironmentOptions4>(this, iid, out)) {
            return S_OK;
        }
        // IUnknown is a base four times over, so a direct cast would be ambiguous. Going through
        // the same base each time also keeps COM's identity rule: every query for IUnknown on one
        // object must give the same pointer.
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    MURRA_COM_REFCOUNT

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) noexcept override {
        return (*value = copy_string(m_arguments)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) noexcept override {
        // Null is stored as an empty string, since a std::wstring cannot be assigned from a null
        // pointer.
        m_arguments = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) noexcept override {
        return (*value = copy_string(m_language)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) noexcept override {
        m_language = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) noexcept override {
        return (*value = copy_string(m_target)) ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) noexcept override {
        m_target = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) noexcept override {
        *value = m_single_sign_on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) noexcept override {
        m_single_sign_on = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExclusiveUserDataFolderAccess(BOOL* value) noexcept override {
        *value = m_exclusive;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_ExclusiveUserDataFolderAccess(BOOL value) noexcept override {
        m_exclusive = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsCustomCrashReportingEnabled(BOOL* value) noexcept override {
        *value = m_crash_reporting;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsCustomCrashReportingEnabled(BOOL value) noexcept override {
        m_crash_reporting = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) noexcept override {
        *count = 0;
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(void*) * m_schemes.size()));
        if (*registrations == nullptr) return E_OUTOFMEMORY;
        for (const auto& scheme : m_schemes) {
            // The caller releases each entry it receives, so each needs a reference of its own
            // besides the one m_schemes holds.
            scheme->AddRef();
            (*registrations)[(*count)++] = scheme.get();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
        UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) noexcept override {
        // Replaces the whole list, including the scheme registered by the constructor.
        m_schemes.clear();
        for (UINT32 i = 0; i < count; ++i)
            m_schemes.push_back(com_ptr<ICoreWebView2CustomSchemeRegistration>::ref(registrations[i]));
        return S_OK;
    }

  private:
    RefCounted m_count;
    std::wstring m_arguments;
    std::wstring m_language;
    // Written against this runtime generation; the loader refuses older ones.
    std::wstring m_target = k_minimum_runtime_text;
    // These three stay off unless a put_ method changes them; the settings passed to the
    // constructor do not cover them.
    BOOL m_single_sign_on = FALSE;
    BOOL m_exclusive = FALSE;
    BOOL m_crash_reporting = FALSE;
    std::vector<com_ptr<ICoreWebView2CustomSchemeRegistration>> m_schemes;
};

#undef MURRA_COM_REFCOUNT

}  // namespace

// The scheme and the origin belong together: the allowed origin begins with the scheme's name, so
// changing one means changing the other.
EnvironmentSettings program_environment_settings() {
    return {
        // The overlay never has the focus and is often taken for occluded
        // (it is layered and click-through); without these the browser
        // slows its timers and animation frames, and the lines stall.
        .additional_browser_arguments = L"--disable-background-timer-throttling "
                                        L"--disable-renderer-backgrounding "
                                        L"--disable-backgrounding-occluded-windows",
        .scheme = L"murra",
        .allowed_origin = L"murra://app",
    };
}

com_ptr<ICoreWebView2EnvironmentOptions> make_environment_options(
    const EnvironmentSettings& settings) {
    return com_ptr<ICoreWebView2EnvironmentOptions>::adopt(new EnvironmentOptions(settings));
}

std::wstring program_data_folder(const std::string& identifier) {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local))) {
        folder = std::wstring(local) + L"\\" + utf16_from_utf8(identifier);
    }
    // Done on failure too: SHGetKnownFolderPath asks for its buffer to be freed whatever it
    // returns, and CoTaskMemFree accepts null.
    CoTaskMemFree(local);
    return folder;
}

std::wstring web_view_data_folder(const std::string& identifier) {
    const std::wstring folder = program_data_folder(identifier);
    // An unknown folder stays empty; appending to it would give "\webview", a path at the root of
    // the current drive.
    return folder.empty() ? folder : folder + L"\\webview";
}

// Starts nothing yet. The object must be owned by a shared_ptr before when_ready() is called,
// because create() reaches it through weak_from_this().
WebViewEnvironment::WebViewEnvironment(WebViewRuntime runtime, std::wstring data_folder,
                                       Failed failed)
    : m_runtime(std::move(runtime)), m_data_folder(std::move(data_folder)),
      m_failed(std::move(failed)) {}

// With an environment at hand, `ready` runs before this returns, so callers must be prepared for
// both orders. Otherwise it is queued, and requests made during one creation share its result.
void WebViewEnvironment::when_ready(Ready ready) {
    if (m_environment) {
        ready(m_environment.get());
        return;
    }
    // Queued before create(), which can fail on the spot: created() then has to find this entry in
    // the queue to drop it.
    m_waiting.push_back(std::move(ready));
    if (!m_creating) create();
}

// If two views report the same browser, the first report clears the member and the second no
// longer matches. A late report about an old environment likewise leaves a newer one in place.
void WebViewEnvironment::browser_exited(ICoreWebView2Environment* environment) {
    // Every view of the dead browser reports it; only the first one counts.
    if (environment != nullptr && environment == m_environment.get()) m_environment.reset();
}

void WebViewEnvironment::create() {
    // Set before the runtime is called, so that a when_ready() arriving meanwhile only joins the
    // queue.
    m_creating = true;
    // Made here, not earlier: a start that finds no runtime leaves nothing
    // behind. The runtime would make it too, but not the parent folders.
    const int made = SHCreateDirectoryExW(nullptr, m_data_folder.c_str(), nullptr);
    // Only logged: the runtime is still asked to start, and its own result decides. A folder left
    // by an earlier run is the usual case.
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
        log_printf("murra: cannot create the web view data folder %s (error %d)",
                   utf8_from_utf16(m_data_folder).c_str(), made);
    }
    auto options = make_environment_options(program_environment_settings());
    // The runtime holds the handler until it has finished, and a weak pointer keeps that from
    // prolonging this object's life. If the object is gone by then, the result is dropped; if not,
    // the locked pointer keeps it alive while created() runs the callbacks.
    std::weak_ptr<WebViewEnvironment> weak = weak_from_this();
    auto handler = callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [weak](HRESULT result, ICoreWebView2Environment* environment) {
            auto self = weak.lock();
            return self ? self->created(result, environment) : S_OK;
        });
    const HRESULT started = m_runtime.create(m_data_folder, options.get(), handler.get());
    // A start refused at once is finished here by hand, so that m_creating is reset and the
    // failure reported as for a late one.
    if (FAILED(started)) created(started, nullptr);
}

HRESULT WebViewEnvironment::created(HRESULT result, ICoreWebView2Environment* environment) {
    // Reset before any callback runs, so that one which calls when_ready() after a failure can
    // start a new attempt.
    m_creating = false;
    if (FAILED(result) || environment == nullptr) {
        log_printf("murra: the web view runtime did not start (error 0x%08lX)",
                   static_cast<unsigned long>(result));
        // The waiting callbacks are dropped without being called; only m_failed hears of it.
        // Clearing comes first, so that a request made from within m_failed is not wiped out
        // afterwards.
        m_waiting.clear();
        // A success code without an environment is turned into E_FAIL, so the handler never
        // receives a code that reads as success.
        m_failed(FAILED(result) ? result : E_FAIL);
        return S_OK;
    }
    // The argument is only lent for the duration of the call, so the member takes a reference. It
    // is set before the queue runs, which lets a callback that calls when_ready() again be served
    // at once.
    m_environment = com_ptr<ICoreWebView2Environment>::ref(environment);
    LPWSTR version = nullptr;
    if (SUCCEEDED(environment->get_BrowserVersionString(&version))) {
        log_printf("murra: web view runtime %s started",
                   utf8_from_utf16(take_string(version)).c_str());
    }
    // The queue is moved out before the loop, so the member is already empty while the callbacks
    // run and nothing they add to it can disturb the iteration.
    for (Ready& ready : std::exchange(m_waiting, {}))
        ready(m_environment.get());
    return S_OK;
}

}  // namespace murra::win32
