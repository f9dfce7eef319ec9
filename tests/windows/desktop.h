#pragma once

// Helpers for tests that use the real window system: the backend with this
// program's configuration, message pumping with a deadline, real input.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "win32_app.h"

namespace murra::test {

// This program's configuration, built once.
const Configuration& program_configuration();

// A backend as the program makes one, with handlers that do nothing.
std::unique_ptr<win32::Backend> make_backend();

// Dispatches this thread's messages until `done` holds or `timeout` passes;
// gives `done`'s last answer.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Dispatches whatever is queued for this thread now.
void pump_pending();

// A real button click at a screen point, through the input queue.
void click_at(POINT point, bool right_button = false);

// Brings `window` to the foreground and waits until it is there.
bool make_foreground(HWND window);

// A visible top-level window of a class of its own, whose procedure counts
// the left-button presses it receives.
class PlainWindow {
  public:
    PlainWindow(const std::wstring& title, RECT bounds);
    ~PlainWindow();
    HWND handle() const { return m_window; }
    int presses() const { return m_presses; }

  private:
    static LRESULT CALLBACK procedure(HWND, UINT, WPARAM, LPARAM) noexcept;
    HWND m_window = nullptr;
    int m_presses = 0;
};

// The folder of the running test executable, with a trailing backslash.
std::wstring executable_folder();

}  // namespace murra::test
