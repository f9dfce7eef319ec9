#include "release_bands.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "process_exit.h"

namespace murra {
namespace {

// The saved previous procedure and its lock. The lock remembers a holder
// that failed (poisoning), after which nobody may trust the saved value.
struct ProcedureSlot {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<std::uintptr_t> previous;
};

ProcedureSlot& slot() {
    static ProcedureSlot instance;
    return instance;
}

class SlotLock {
  public:
    SlotLock() : m_lock(slot().mutex), m_exceptions(std::uncaught_exceptions()) {
        if (slot().poisoned) stop_process("main wndproc mutex poisoned");
    }
    ~SlotLock() {
        if (std::uncaught_exceptions() > m_exceptions) slot().poisoned = true;
    }
    SlotLock(const SlotLock&) = delete;
    SlotLock& operator=(const SlotLock&) = delete;

  private:
    std::lock_guard<std::mutex> m_lock;
    int m_exceptions;
};

}  // namespace

BandAction classify_release(int client_width, int x, int y, double scale) {
    // Compared in logical pixels, as the page lays its buttons out. The hide
    // band starts right where the exit band ends, so that no scaled pixel
    // falls between them; at a scale of 1 these are the integer bands.
    if (!(scale > 0)) scale = 1.0;
    const double from_right = (client_width - x) / scale;
    const double down = y / scale;
    if (down < 24 || down > 92) return BandAction::forward;
    if (25 <= from_right && from_right <= 90) return BandAction::exit_process;
    if (90 < from_right && from_right <= 155) return BandAction::hide_window;
    return BandAction::forward;
}

void install_main_wndproc(platform::Window& window) {
    SlotLock lock;
    if (slot().previous) return;
    slot().previous = window.replace_procedure();
}

std::intptr_t main_wndproc(platform::App& app, const WindowMessage& message,
                           NativeMessageTarget& target) {
    if (message.left_button_up) {
        if (std::optional<int> width = target.client_width()) {
            const BandAction action =
                classify_release(*width, message.x, message.y, target.scale());
            if (action == BandAction::exit_process) app.exit_process(0);
            if (action == BandAction::hide_window) {
                target.hide_native();
                return 0;
            }
        }
    }
    std::uintptr_t previous;
    {
        // Released before forwarding: the previous procedure may send a
        // message that re-enters this hook.
        SlotLock lock;
        previous = slot().previous.value_or(0);
    }
    return target.call_previous(previous);
}

void reset_main_wndproc_for_tests() {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().poisoned = false;
    slot().previous.reset();
}

}  // namespace murra
