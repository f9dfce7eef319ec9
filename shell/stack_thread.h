#pragma once

#include <cstddef>
#include <functional>

namespace murra {

// Runs `work` on a new thread whose stack is `stack_size` bytes and waits for
// it to end. Returns false, without running `work`, when the thread cannot be
// created. `work` must not throw.
bool run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& work);

}  // namespace murra
