// Keeping the overlay out of screen captures: only from Windows 10 2004 on,
// and through the overlay's own display affinity. Wine keeps no affinity
// (its SetWindowDisplayAffinity fails and GetWindowDisplayAffinity always
// says WDA_NONE) and reports Windows 7 or 10 1903, so both the version and
// the affinity are stood in for at the program's imports.

#include <gtest/gtest.h>

#include <vector>

#include "desktop.h"
#include "import_patch.h"
#include "win32_window.h"
#include "window_set.h"

namespace murra {
namespace {

struct Version {
    DWORD major;
    DWORD minor;
    DWORD build;
};
Version g_version{};

struct AffinityCall {
    HWND window;
    DWORD affinity;
    bool operator==(const AffinityCall&) const = default;
};
std::vector<AffinityCall> g_affinity_calls;
DWORD g_affinity_error = 0;

LONG WINAPI reported_version(OSVERSIONINFOW* version) {
    version->dwMajorVersion = g_version.major;
    version->dwMinorVersion = g_version.minor;
    version->dwBuildNumber = g_version.build;
    return 0;
}

BOOL WINAPI recorded_affinity(HWND window, DWORD affinity) {
    g_affinity_calls.push_back({window, affinity});
    if (g_affinity_error != 0) {
        SetLastError(g_affinity_error);
        return FALSE;
    }
    return TRUE;
}

class CaptureExclusion : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_version.applied());
        ASSERT_TRUE(m_affinity.applied());
        g_affinity_calls.clear();
        g_affinity_error = 0;
        auto built = m_backend->build_host_window(overlay_window_options());
        ASSERT_TRUE(built) << built.error().message;
        m_overlay = *built;
    }

    test::ImportPatch m_version{"ntdll.dll", "RtlGetVersion",
                                reinterpret_cast<const void*>(&reported_version)};
    test::ImportPatch m_affinity{"user32.dll", "SetWindowDisplayAffinity",
                                 reinterpret_cast<const void*>(&recorded_affinity)};
    std::unique_ptr<win32::Backend> m_backend = test::make_backend();
    win32::Win32Window* m_overlay = nullptr;
};

TEST_F(CaptureExclusion, OnlyFromWindows10Version2004AndOnTheOverlayItself) {
    const std::string reason = "需要 Windows 10 2004 或更新的版本";
    HWND overlay = m_overlay->handle();
    struct Case {
        Version version;
        bool supported;
    };
    for (const Case& c : {Case{{6, 1, 7601}, false},      // 7
                          Case{{6, 3, 9600}, false},      // 8.1
                          Case{{10, 0, 18363}, false},    // 10 1909
                          Case{{10, 0, 19041}, true},     // 10 2004
                          Case{{10, 0, 22631}, true}}) {  // 11 23H2
        SCOPED_TRACE(c.version.build);
        g_version = c.version;
        g_affinity_calls.clear();
        const platform::CaptureExclusion answer = m_backend->capture_exclusion();
        EXPECT_EQ(answer.supported, c.supported);
        EXPECT_EQ(answer.reason, c.supported ? "" : reason);

        auto hidden = m_overlay->set_capture_excluded(true);
        auto shown = m_overlay->set_capture_excluded(false);
        EXPECT_TRUE(shown);
        if (c.supported) {
            EXPECT_TRUE(hidden);
            EXPECT_EQ(g_affinity_calls,
                      (std::vector<AffinityCall>{{overlay, WDA_EXCLUDEFROMCAPTURE},
                                                 {overlay, WDA_NONE}}));
        } else {
            ASSERT_FALSE(hidden);
            EXPECT_EQ(hidden.error().message, reason);
            EXPECT_EQ(g_affinity_calls, std::vector<AffinityCall>{});
        }
    }
}

TEST_F(CaptureExclusion, AFailureSaysWhatWindowsSaid) {
    g_version = {10, 0, 19045};
    g_affinity_error = ERROR_ACCESS_DENIED;
    auto hidden = m_overlay->set_capture_excluded(true);
    ASSERT_FALSE(hidden);
    const std::string& message = hidden.error().message;
    EXPECT_TRUE(message.starts_with("cannot keep the window out of screen captures: ")) << message;
    EXPECT_TRUE(message.ends_with("(error 5)")) << message;
    EXPECT_GT(message.size(),
              std::string("cannot keep the window out of screen captures: (error 5)").size() + 1)
        << "without the system's text";
}

}  // namespace
}  // namespace murra
