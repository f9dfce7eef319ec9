// The overlay takes the top of the topmost band back from the windows that
// come over it later, without taking the foreground from them: another
// program's window made topmost, a borderless game's monitor-sized popup,
// and a change of foreground.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "commands.h"
#include "desktop.h"
#include "win32_window.h"
#include "window_set.h"

namespace murra {
namespace {

// Another program's window, from topmost_helper: a process of its own, as a
// game is.
class OtherProgram {
  public:
    OtherProgram(const std::wstring& title, RECT bounds, bool topmost) : m_title(title) {
        std::wstring command =
            L"\"" + test::executable_folder() + L"topmost_helper.exe\" \"" + title + L"\" " +
            std::to_wstring(bounds.left) + L" " + std::to_wstring(bounds.top) + L" " +
            std::to_wstring(bounds.right - bounds.left) + L" " +
            std::to_wstring(bounds.bottom - bounds.top) + (topmost ? L" 1" : L" 0");
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &m_process)) {
            ADD_FAILURE() << "cannot start topmost_helper.exe: " << GetLastError();
        }
        CloseHandle(m_process.hThread);
    }
    ~OtherProgram() {
        if (m_process.hProcess == nullptr) return;
        if (HWND window = handle()) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(m_process.hProcess, 5000) != WAIT_OBJECT_0) {
            TerminateProcess(m_process.hProcess, 1);
        }
        CloseHandle(m_process.hProcess);
    }
    HWND handle() const { return FindWindowW(L"MurraTestGame", m_title.c_str()); }

  private:
    std::wstring m_title;
    PROCESS_INFORMATION m_process{};
};

// Whether `upper` is above `lower` in the z-order.
bool above(HWND upper, HWND lower) {
    for (HWND window = GetWindow(lower, GW_HWNDPREV); window != nullptr;
         window = GetWindow(window, GW_HWNDPREV)) {
        if (window == upper) return true;
    }
    return false;
}

class Topmost : public testing::Test {
  protected:
    void SetUp() override {
        backend = test::make_backend();
        auto built = backend->build_host_window(overlay_window_options());
        ASSERT_TRUE(built) << built.error().message;
        overlay = (*built)->handle();
        auto answer = dispatch_command(*backend, "show_danmaku_overlay", "main", DesktopChoices{});
        ASSERT_TRUE(answer && *answer);
        test::pump_pending();
        GetWindowRect(overlay, &area);
    }

    // Waits until the overlay is above `other` again, without a further
    // event; prints how long it took.
    bool back_above(HWND other, const char* what) {
        const auto start = std::chrono::steady_clock::now();
        const bool back =
            test::pump_until([&] { return above(overlay, other); }, std::chrono::seconds(2));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("%s: the overlay was above it again after %lld ms\n", what,
                    static_cast<long long>(took.count()));
        return back;
    }

    // Waits for the other program's window to be on screen and in front.
    HWND shown(const OtherProgram& program) {
        HWND window = nullptr;
        EXPECT_TRUE(test::pump_until([&] {
            window = program.handle();
            return window != nullptr && IsWindowVisible(window) && GetForegroundWindow() == window;
        }));
        return window;
    }

    std::unique_ptr<win32::Backend> backend;
    HWND overlay = nullptr;
    RECT area{};
};

TEST_F(Topmost, TakesTheTopBackFromABorderlessGamesPopupLeavingItTheForeground) {
    const RECT monitor{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    OtherProgram game(L"a borderless game", monitor, true);
    HWND popup = shown(game);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(back_above(popup, "a game's popup"));
    EXPECT_EQ(GetForegroundWindow(), popup);
    EXPECT_TRUE(GetWindowLongPtrW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // The game takes the foreground again, as when the user clicks into it.
    SetWindowPos(popup, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(popup);
    EXPECT_TRUE(back_above(popup, "a change of foreground"));
    EXPECT_EQ(GetForegroundWindow(), popup);
}

TEST_F(Topmost, TakesTheTopBackFromAWindowMadeTopmostLater) {
    OtherProgram meeting(L"a meeting", {100, 100, 700, 500}, false);
    HWND window = shown(meeting);
    ASSERT_NE(window, nullptr);
    test::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(above(overlay, window));

    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_TRUE(back_above(window, "a window made topmost"));
    EXPECT_EQ(GetForegroundWindow(), window);
}

TEST_F(Topmost, StaysInTheBandWhenAnotherProgramTakesItOut) {
    SetWindowPos(overlay, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    test::pump_pending();
    EXPECT_TRUE(GetWindowLongPtrW(overlay, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Hidden and shown again, it is still on top.
    ASSERT_TRUE(dispatch_command(*backend, "hide_danmaku_overlay", "main", DesktopChoices{}));
    OtherProgram later(L"a later window", {50, 50, 400, 300}, true);
    HWND window = shown(later);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(dispatch_command(*backend, "show_danmaku_overlay", "main", DesktopChoices{}));
    EXPECT_TRUE(back_above(window, "a window that came while the overlay was hidden"));
    EXPECT_EQ(GetForegroundWindow(), window);
}

}  // namespace
}  // namespace murra
