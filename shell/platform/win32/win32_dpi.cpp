/*
 * Settles how Windows scales the process's pixels and answers questions about dpi and icon size,
 * on systems that differ in which calls they offer. Newer user32 functions are looked up by name,
 * and where one is absent or gives no usable answer an older call takes its place.
 * declare_dpi_awareness() works down from the best mode and then reports the mode in force. The
 * query functions keep their looked-up pointer in a static, so each name is searched for once.
 */
#include "win32_dpi.h"

#include <optional>

namespace murra::win32 {
namespace {

// Looked up rather than imported: each came with a later Windows than the
// one before it, and a missing import would keep the program from starting.
template <class Function>
Function user32_function(const char* name) {
    // Null when this Windows lacks the function, so callers test the pointer before calling it.
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
// shcore's, from Windows 8.1; PROCESS_PER_MONITOR_DPI_AWARE = 2.
using SetProcessDpiAwarenessFn = HRESULT(WINAPI*)(int);

// The fallback for both dpi queries: the horizontal dpi of the whole screen's device context, or
// 96 when there is none. It knows nothing of single monitors.
UINT screen_dpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// What the process runs with, read back where the system can say: a call
// refused because the awareness was settled already leaves it as it was.
std::optional<DpiAwareness> current_awareness() {
    using GetContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)();
    using EqualFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT, DPI_AWARENESS_CONTEXT);
    using AwarenessFn = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
    const auto get_context = user32_function<GetContextFn>("GetThreadDpiAwarenessContext");
    const auto equal = user32_function<EqualFn>("AreDpiAwarenessContextsEqual");
    const auto awareness_of = user32_function<AwarenessFn>("GetAwarenessFromDpiAwarenessContext");
    if (get_context == nullptr || equal == nullptr || awareness_of == nullptr) return std::nullopt;
    const DPI_AWARENESS_CONTEXT context = get_context();
    // Has to come before the switch: GetAwarenessFromDpiAwarenessContext answers "per monitor
    // aware" for v2 as well, so the switch alone would report v2 as plain per_monitor.
    if (equal(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        return DpiAwareness::per_monitor_v2;
    }
    switch (awareness_of(context)) {
        case DPI_AWARENESS_PER_MONITOR_AWARE:
            return DpiAwareness::per_monitor;
        case DPI_AWARENESS_SYSTEM_AWARE:
            return DpiAwareness::system;
        case DPI_AWARENESS_UNAWARE:
            return DpiAwareness::unaware;
        default:
            return std::nullopt;
    }
}

// shcore's SetProcessDpiAwareness, loaded only where the newer call is
// refused or missing.
bool declare_with_shcore() {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shcore == nullptr) return false;
    auto set_awareness = reinterpret_cast<SetProcessDpiAwarenessFn>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    // Fails also when the awareness has been set before, which sends the caller on to its last
    // choice.
    return set_awareness != nullptr && SUCCEEDED(set_awareness(2));
}

}  // namespace

const char* dpi_awareness_name(DpiAwareness awareness) {
    switch (awareness) {
        case DpiAwareness::per_monitor_v2:
            return "per-monitor v2";
        case DpiAwareness::per_monitor:
            return "per-monitor";
        case DpiAwareness::system:
            return "system";
        case DpiAwareness::unaware:
            break;
    }
    // Outside the switch, so that a value that is none of the enumerators still gets a name.
    return "unaware";
}

DpiAwareness declare_dpi_awareness() {
    DpiAwareness declared = DpiAwareness::unaware;
    auto set_context = user32_function<SetContextFn>("SetProcessDpiAwarenessContext");
    // The order matters: the first accepted call fixes the awareness for the process, so a weaker
    // mode tried earlier would shut out the better ones.
    if (set_context != nullptr && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
        declared = DpiAwareness::per_monitor_v2;
    } else if (set_context != nullptr && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) {
        declared = DpiAwareness::per_monitor;
    } else if (declare_with_shcore()) {
        declared = DpiAwareness::per_monitor;
    } else if (SetProcessDPIAware()) {
        declared = DpiAwareness::system;
    }
    // The system's own answer wins. `declared` counts only where the awareness cannot be read
    // back, as on a Windows without the context functions.
    return current_awareness().value_or(declared);
}

UINT dpi_of_window(HWND window) {
    static const auto get_dpi = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
    if (get_dpi != nullptr) {
        // GetDpiForWindow gives 0 for an invalid window; callers then get the screen's dpi, never
        // a zero to scale by.
        if (const UINT dpi = get_dpi(window); dpi != 0) return dpi;
    }
    return screen_dpi();
}

UINT dpi_of_system() {
    static const auto get_dpi = user32_function<GetDpiForSystemFn>("GetDpiForSystem");
    if (get_dpi != nullptr) {
        if (const UINT dpi = get_dpi(); dpi != 0) return dpi;
    }
    return screen_dpi();
}

int small_icon_size(UINT dpi) {
    static const auto metrics = user32_function<GetSystemMetricsForDpiFn>("GetSystemMetricsForDpi");
    if (metrics != nullptr) {
        if (const int size = metrics(SM_CXSMICON, dpi); size > 0) return size;
    }
    // This fallback cannot take `dpi` into account: it gives the one size the system reports to
    // the process.
    return GetSystemMetrics(SM_CXSMICON);
}

}  // namespace murra::win32
