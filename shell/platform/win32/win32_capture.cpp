#include "win32_capture.h"

#include "win32_error.h"

// ntdll's, declared here: the SDK declares it only for drivers.
extern "C" __declspec(dllimport) LONG WINAPI RtlGetVersion(OSVERSIONINFOW* version);

namespace murra::win32 {
namespace {

constexpr DWORD k_first_build = 19041;
constexpr char k_too_old[] = "需要 Windows 10 2004 或更新的版本";

}  // namespace

platform::CaptureExclusion capture_exclusion() {
    // Not GetVersionEx: without a compatibility entry in the manifest it
    // says Windows 8 on every later version.
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (RtlGetVersion(&version) != 0) return {false, k_too_old};
    // Windows 11 still calls itself 10.0, with a higher build.
    const bool supported = version.dwMajorVersion > 10 ||
                           (version.dwMajorVersion == 10 && version.dwBuildNumber >= k_first_build);
    if (!supported) return {false, k_too_old};
    return {true, {}};
}

Result<> set_capture_excluded(HWND window, bool excluded) {
    // Before 2004 the same value shows the window as a black rectangle in
    // every capture: over a whole screen, a shared screen of black.
    if (const platform::CaptureExclusion support = capture_exclusion(); !support.supported) {
        if (excluded) return fail(support.reason);
        return {};
    }
    if (!SetWindowDisplayAffinity(window, excluded ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE)) {
        return fail((excluded ? "cannot keep the window out of screen captures: "
                              : "cannot let the window back into screen captures: ") +
                    system_error_text(GetLastError()));
    }
    return {};
}

}  // namespace murra::win32
