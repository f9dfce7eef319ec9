// The Windows side of stack_thread.h, in place of the POSIX one: winpthreads
// hands the stack size to _beginthreadex as a 32-bit count, so a size it
// cannot have is cut down and the thread starts anyway. CreateThread takes
// the full size as a reservation and refuses what it cannot reserve.
#include <windows.h>

#include "../../stack_thread.h"

namespace murra {
namespace {

DWORD WINAPI trampoline(void* work) {
    (*static_cast<const std::function<void()>*>(work))();
    return 0;
}

}  // namespace

bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work) {
    HANDLE thread =
        CreateThread(nullptr, stack_size, trampoline, const_cast<std::function<void()>*>(&work),
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return true;
}

}  // namespace murra
